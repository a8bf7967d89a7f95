// Loading the module on the host and unloading it again: what load leaves in the host's menus and
// connections, how it fails, and that answers reach the module only while it is loaded.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ZEBCHost.h"
#include "module/CommandTable.h"
#include "support/HostFixture.h"
#include "support/ModuleFixture.h"

using Microsoft::WRL::ComPtr;

namespace {

// Load() is called by each test itself, not by this class, so a test can set a fault first or look
// at the module before it has a site.
class ModuleLoad : public ModuleFixture {
protected:
    // Sums four lists across the two sinks; the sinks' other lists are not counted. A finished
    // load gives 4 and an unload brings it back to 0, but the sum alone does not tell which list a
    // missing listener belongs to.
    std::size_t ListenerCount() {
        CRootEventSink& root = Module().RootEventSink();
        CSiteEventSink& site = Module().SiteEventSink();
        return root.m_lstLoginResult.Size() + site.m_lstDataReceived.Size() + site.m_lstViewData.Size() +
               site.m_lstSendDataResult.Size();
    }
    // Adds up both connection points, so 0 means that neither sink is still connected, while a
    // full load gives 2.
    std::size_t Connections() { return host->Root().Connections() + host->Site().Connections(); }
    // Sends one answer with action 1001 through the host. The result tells whether a sink was
    // there to take it: S_OK while connected, S_FALSE after the unload.
    HRESULT InfoAnswer() {
        return Answer(AnswerText({{L"Sender", L"server"},
                                  {L"Content", L"GetInfoResult"},
                                  {L"Action", L"1001"},
                                  {L"GroupID", L"42"}}));
    }
};

// Holds only the values that differ from item to item; those that are the same for all nine are
// checked as constants in the loop.
struct ExpectedItem {
    LONG location;
    LONG commandId;
    const wchar_t* caption;
    LONG itemNumber;
};

TEST_F(ModuleLoad, AddsTheNineCommandsInOrderWithTheModuleAsTheirHandler) {
    ASSERT_EQ(Load(), S_OK);

    // Rows are compared by index, so their order is part of the check. A caption does not identify
    // an item: 群共享 stands at location 39 as 88885 and again at 46 as 88888.
    const ExpectedItem expected[] = {
        {28, 88881, L"创建群", 3},   {39, 88884, L"群公告", 1}, {39, 88885, L"群共享", 0},
        {39, 88889, L"信息共享", 2}, {46, 88886, L"群信息", 1}, {46, 88887, L"群成员", 0},
        {46, 88888, L"群共享", 0},   {46, 88882, L"解散群", 0}, {46, 88883, L"退出群", 2},
    };
    const std::vector<refhost::MenuItem>& items = host->MenuItems();
    // Has to end the test on a mismatch, because the loop runs over the host's items and would
    // index past the table if there were a tenth.
    ASSERT_EQ(items.size(), std::size(expected));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Puts the command id into each failure message, which would otherwise show only the
        // differing values.
        SCOPED_TRACE(expected[i].commandId);
        const refhost::MenuItem& item = items[i];
        EXPECT_EQ(item.reserved0, 0);
        EXPECT_EQ(item.parent, -1);
        EXPECT_EQ(item.location, expected[i].location);
        EXPECT_EQ(item.commandId, expected[i].commandId);
        EXPECT_EQ(item.handler.Get(), CommandHandler());
        EXPECT_EQ(item.caption, expected[i].caption);
        EXPECT_EQ(item.flags, 0);
        EXPECT_EQ(item.itemNumber, expected[i].itemNumber);
        EXPECT_EQ(item.style, 12);
        EXPECT_EQ(item.reserved9, 0);
    }
}

TEST_F(ModuleLoad, KeepsSiteRootAndMenuAsksForTheRoleAndConnectsBothSinks) {
    ASSERT_EQ(Load(), S_OK);

    // The casts select the interface pointer within the host's object, which need not have the
    // same address as the object itself.
    EXPECT_EQ(Module().Site().Get(), static_cast<IZEBCModuleSite*>(&host->Site()));
    EXPECT_EQ(Module().Root().Get(), static_cast<IZEBCRoot*>(&host->Root()));
    EXPECT_EQ(Module().Menu().Get(), static_cast<IZEBCMenu*>(&host->Menu()));
    ComPtr<IZEBCModuleSite> site;
    EXPECT_EQ(ModuleInterface()->GetSite(site.GetAddressOf()), S_OK);
    EXPECT_EQ(site.Get(), static_cast<IZEBCModuleSite*>(&host->Site()));

    // Stops the test when nothing was sent, as the next line reads the first request. Exactly one
    // also rules out the role being asked for twice.
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].entries, (Entries{{L"Sender", L"alice"}, {L"Content", L"GetUserRole"}}));
    EXPECT_EQ(host->Root().Connections(), 1u);
    EXPECT_EQ(host->Site().Connections(), 1u);
    EXPECT_EQ(ListenerCount(), 4u);
}

TEST_F(ModuleLoad, WithoutSiteIsRefusedAndTouchesNothing) {
    // A null site gives E_INVALIDARG, unlike an object of the wrong kind, which gives E_FAIL in
    // the next test.
    EXPECT_EQ(ModuleInterface()->OnLoad(nullptr), E_INVALIDARG);

    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(Module().Site());
    EXPECT_FALSE(Module().Root());
    EXPECT_FALSE(Module().Menu());
    EXPECT_FALSE(Module().RoleData());
    ComPtr<IZEBCModuleSite> site;
    EXPECT_EQ(ModuleInterface()->GetSite(site.GetAddressOf()), E_FAIL);
    EXPECT_EQ(ListenerCount(), 0u);
}

TEST_F(ModuleLoad, OnAnObjectThatIsNoSiteFailsAndSendsNothing) {
    const ComPtr<IDispatch> notASite = refhost::MakePlainObject();

    EXPECT_EQ(ModuleInterface()->OnLoad(notASite.Get()), E_FAIL);

    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(Module().Site());
    EXPECT_EQ(ListenerCount(), 0u);
}

TEST_F(ModuleLoad, AFailingFourthItemKeepsThreeItemsAndRegistersNothing) {
    // Makes the fourth AddItem fail. By the order of the table above, 88881, 88884 and 88885 are
    // in by then and 88889 is the one refused, so index 2 below holds 88885.
    refhost::Faults().Fail("IZEBCMenu::AddItem", 4, E_FAIL);

    EXPECT_EQ(Load(), E_FAIL);

    ASSERT_EQ(host->MenuItems().size(), 3u);
    EXPECT_EQ(host->MenuItems()[2].commandId, 88885);
    // Listeners and connections come after the menu items in a load, so a failure among the items
    // leaves neither behind. There is no rollback of the earlier steps.
    EXPECT_EQ(ListenerCount(), 0u);
    EXPECT_EQ(Connections(), 0u);
    // What came before the failure stays done.
    EXPECT_TRUE(Module().Site());
    EXPECT_TRUE(Module().Root());
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(ModuleLoad, UnloadBeforeLoadChangesNothing) {
    EXPECT_EQ(ModuleInterface()->OnUnload(0), S_OK);

    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(ListenerCount(), 0u);
    EXPECT_FALSE(Module().Site());
}

TEST_F(ModuleLoad, AnswersReachTheModuleFromLoadUntilUnload) {
    LoadOrFail();
    // Comes after the load and before the first answer, so that Routed() counts the answers that
    // got through to the module.
    RouteToRecorders();

    EXPECT_EQ(InfoAnswer(), S_OK);
    EXPECT_EQ(Routed().size(), 1u);

    EXPECT_EQ(ModuleInterface()->OnUnload(0), S_OK);
    EXPECT_EQ(Connections(), 0u);
    EXPECT_EQ(ListenerCount(), 0u);
    EXPECT_EQ(InfoAnswer(), S_FALSE);  // no sink left to call
    // Still 1 from the answer before the unload: the second one added nothing.
    EXPECT_EQ(Routed().size(), 1u);
    // Unload detaches only: the references and the menu items stay until the module goes.
    EXPECT_TRUE(Module().Site());
    EXPECT_TRUE(Module().Root());
    EXPECT_TRUE(Module().Menu());
    EXPECT_EQ(host->MenuItems().size(), 9u);
}

// Tests, the demo host and the benchmarks name the host's numbers and the module's command ids
// and answer codes; here, once, those names are held to the numbers the host and the server
// speak.
struct NamedNumber {
    const char* name;
    LONG value;
    LONG expected;
};

// Empty on purpose: TEST_F takes the suite's name from the fixture class, so this gives these
// checks a name of their own.
class NamedNumbers : public HostFixture {};

TEST_F(NamedNumbers, AreTheNumbersTheHostAndTheServerSpeak) {
    // The last column must stay written out as literals. Taken from the constants, it would
    // compare each value with itself, and a changed id would pass unnoticed.
    const NamedNumber numbers[] = {
        {"kCreateGroup", commands::kCreateGroup, 88881},
        {"kDissolveGroup", commands::kDissolveGroup, 88882},
        {"kLeaveGroup", commands::kLeaveGroup, 88883},
        {"kGroupNotice", commands::kGroupNotice, 88884},
        {"kGroupShare", commands::kGroupShare, 88885},
        {"kGroupInfo", commands::kGroupInfo, 88886},
        {"kGroupMembers", commands::kGroupMembers, 88887},
        {"kGroupListShare", commands::kGroupListShare, 88888},
        {"kInfoShare", commands::kInfoShare, 88889},
        {"kAnswerGroupInfo", commands::kAnswerGroupInfo, 1001},
        {"kAnswerMemberList", commands::kAnswerMemberList, 1002},
        {"kAnswerShareSettings", commands::kAnswerShareSettings, 1003},
        {"kAnswerNotice", commands::kAnswerNotice, 2001},
        {"kAnswerShareMsg", commands::kAnswerShareMsg, 2003},
        {"kLocationMainMenu", zebc::kLocationMainMenu, 28},
        {"kLocationGroupChat", zebc::kLocationGroupChat, 39},
        {"kLocationGroupList", zebc::kLocationGroupList, 46},
        {"kGroupObjectBase", zebc::kGroupObjectBase, 70000001},
        {"kCompanyDeptItem", zebc::kCompanyDeptItem, 4},
        {"kStateApplies", zebc::kStateApplies, 0},
        {"kStateDoesNotApply", zebc::kStateDoesNotApply, 8},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports each wrong number, and the
    // streamed name tells which constant it was.
    for (const NamedNumber& n : numbers) EXPECT_EQ(n.value, n.expected) << n.name;
}

}  // namespace
