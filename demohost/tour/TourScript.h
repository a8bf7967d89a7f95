// A tour: the steps a person would take in the host, written one per line in a small language
// of fixed phrases with quoted (or single-word) values, for example
//
//     sign in as "admin"
//     choose "创建群" in the main menu
//     wait for the window "创建群"
//     type "新产品讨论组" into control IDC_CREATE_NAME
//     click control IDOK
//
// A control or a list is named by its number or by its resource name (tour/ControlNames.h).
// "#" starts a comment line. `section NAME on|off` starts a named part of the tour; the steps of
// a section that is off are read and checked but not run (a command-line switch turns it on).
#pragma once

#include <string>
#include <vector>

namespace demohost::tour {

enum class Verb {
    SignIn,              // sign in as A [with password P]
    StartSignIn,         // start signing in as A: does not wait
    SignInRefused,       // expect signing in as A [with password P] to be refused (or the server untrusted)
    SignOut,             // sign out
    WaitConnectionLost,  // wait for the connection to be lost
    WaitSignedInAgain,   // wait to be signed in again
    WaitGroup,           // wait for group G
    ExpectNoGroup,       // expect no group G
    ChooseMain,          // choose C in the main menu
    ChooseOnGroup,       // choose C on group G
    ChooseInChat,        // choose C in the chat of group G
    ExpectStateMain,     // expect C to be greyed|enabled in the main menu
    ExpectStateOnGroup,  // expect C to be greyed|enabled on group G
    ExpectStateInChat,   // expect C to be greyed|enabled in the chat of group G
    Force,               // force C on group G: the command although the menu greys it
    WaitWindow,          // wait for the window T
    ExpectNoWindow,      // expect no window T
    CloseWindow,         // close the window
    Type,                // type X into control N
    Click,               // click control N
    SelectTreeItem,      // select tree item L
    SelectListRow,       // select list row R [of list N]
    RightClickListRow,   // right-click list row R [of list N]
    ChoosePopupItem,     // choose pop-up menu item T
    SetDate,             // set date picker N to YYYY-MM-DD
    AnswerBox,           // answer the message box B [expecting X]
    ExpectText,          // expect control N to read X
    ExpectControlState,  // expect control N to be enabled|disabled
    ExpectListShows,     // expect list N to show R
    ExpectListRows,      // expect list N to have K rows
    Picture,             // save a picture as NAME
    PictureMain,         // save a picture of the main window as NAME
    PictureChat,         // save a picture of the chat of group G as NAME
    PictureBox,          // save a picture of the message box as NAME
    WaitReply,           // wait for the server's reply
    ExpectDone,          // expect the server to acknowledge REQUEST
    ExpectRefused,       // expect the server to refuse REQUEST with CODE
    ExpectStatus,        // expect the status to contain X
    ExpectNotice,        // expect the notice to contain X
    Checkpoint,          // checkpoint NAME
};

struct Step {
    int line;           // in the tour file, from 1
    std::wstring text;  // the line as written
    Verb verb;
    std::vector<std::wstring> args;  // the values, in the order of the phrase
    std::wstring section;            // empty before the first section line
    bool enabled;
};

struct Script {
    std::vector<Step> steps;
    std::vector<std::pair<std::wstring, bool>> sections;  // name, on
};

// Reads a tour. sectionsOn are turned on whatever the file says. Throws std::runtime_error
// naming the line for a line that is no step.
Script ParseScript(const std::wstring& text, const std::vector<std::wstring>& sectionsOn);

// Whether the step answers something modal (a message box, a pop-up menu) and so runs while the
// step before it still waits in that box or menu.
bool RunsInsideModal(Verb verb);

}  // namespace demohost::tour
