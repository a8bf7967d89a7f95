// A module object made from the static library on a reference host, and the helpers the behaviour suites
// share: load it, deliver server answers, pick menu commands, ask command states, answer confirmation boxes
// and read what was sent.
//
// The module is created but not loaded; call Load() (or LoadOrFail()) first where a test needs it attached.
// TearDown releases the module (the menu's handler references first, which would otherwise keep it alive) and
// then checks through HostFixture that nothing of the host is left.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <wrl/client.h>

#include "support/ScriptedModal.h"
#include "module/PlexaroModule.h"
#include "support/HostFixture.h"
#include "support/PlexaroModuleTestAccess.h"

// Names the cases of a parameterised suite by their name field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

// Message entries in order, as texts: what a request carried, or what an answer is to carry.
using Entries = std::vector<refhost::TextEntry>;

class ModuleFixture : public HostFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The state of the module object behind the interfaces (valid until TearDown or Restart).
    PlexaroModuleTestAccess Module();
    IZEBCModule* ModuleInterface() { return m_moduleInterface.Get(); }
    IZEBCCommandHandler* CommandHandler() { return Module().CommandHandlerPart(); }

    // IZEBCModule::OnLoad with the host's site.
    HRESULT Load();
    // Load() that must succeed.
    void LoadOrFail();
    // A fresh host, fault plan and module (not loaded), for tests that repeat a whole run.
    void Restart();

    // An answer as the server sends it, delivered through the site's OnDataReceived; the result is what the
    // site's event call got back (a failure when handling the answer failed).
    HRESULT Answer(std::wstring_view text);
    // The text of an answer with these entries, in order (all texts).
    static std::wstring AnswerText(const Entries& entries);
    // A "GetUserRole" answer carrying these entries after "Sender" and "Content".
    HRESULT AnswerRole(const Entries& entries);

    // Routes "GetInfoResult" answers to recorders instead of the window handlers: each routed answer adds
    // (code, "GroupID" text, its "Payload" entry or "") to Routed().
    struct RoutedAnswer {
        LONG code;
        std::wstring groupId;
        std::wstring payload;
        bool operator==(const RoutedAnswer&) const = default;
    };
    void RouteToRecorders();
    const std::vector<RoutedAnswer>& Routed() const { return m_routed; }

    // IZEBCCommandHandler::OnCommand(0, id, context) through the command handler the module gave the host
    // (context null: an empty variant).
    HRESULT Command(LONG id, IUnknown* context = nullptr);
    // IZEBCCommandHandler::QueryState with the state preset to stateIn; gives the state after.
    LONG State(LONG id, IUnknown* context, LONG stateIn);

    // Answers the next confirmation boxes; every box shown is recorded in Boxes().
    void AnswerBoxes(std::initializer_list<int> answers) { m_modal->AnswerBoxes(answers); }
    const std::vector<ScriptedModal::Box>& Boxes() const { return m_modal->boxes; }

    // The requests handed to SendData so far.
    const std::vector<refhost::Request>& Requests() const { return host->Requests(); }
    // The host operations called since the last fault-plan reset.
    const std::vector<std::string>& Calls() const { return refhost::Faults().Calls(); }

private:
    void CreateModule();
    void ReleaseModule();

    CPlexaroModule* m_module = nullptr;  // owned through m_moduleInterface
    Microsoft::WRL::ComPtr<IZEBCModule> m_moduleInterface;
    std::optional<ScriptedModal> m_modal;
    std::vector<RoutedAnswer> m_routed;
};
