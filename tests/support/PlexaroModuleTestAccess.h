// The tests' one way into a module object (a friend of CPlexaroModule): its two interface parts,
// what it keeps of the host, its sinks, the newest window of each kind, the privilege check, and
// the tap that shows where an answer was routed. The benchmarks use it too, to find the window
// they measure. Nothing of the product reaches inside the module this way.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <wrl/client.h>

#include "module/PlexaroModule.h"

class PlexaroModuleTestAccess {
public:
    explicit PlexaroModuleTestAccess(CPlexaroModule& module) noexcept : m_module(module) {}

    // The parts the host is given; no reference is added.
    IZEBCModule* ModulePart() const noexcept { return &m_module.m_xModule; }
    IZEBCCommandHandler* CommandHandlerPart() const noexcept { return &m_module.m_xCommandHandler; }

    // What the module keeps of the host (empty until load; the role record until its first answer).
    const Microsoft::WRL::ComPtr<IZEBCModuleSite>& Site() const noexcept { return m_module.m_pSite; }
    const Microsoft::WRL::ComPtr<IZEBCRoot>& Root() const noexcept { return m_module.m_pRoot; }
    const Microsoft::WRL::ComPtr<IZEBCMenu>& Menu() const noexcept { return m_module.m_pMenu; }
    const Microsoft::WRL::ComPtr<IZEBCData>& RoleData() const noexcept { return m_module.m_pRoleData; }
    CRootEventSink& RootEventSink() const noexcept { return m_module.m_rootEventSink; }
    CSiteEventSink& SiteEventSink() const noexcept { return m_module.m_siteEventSink; }

    // The newest window of each kind.
    fw::WindowRef<CCreateGroupDlg>& CreateGroupDlg() const noexcept { return m_module.m_pCreateGroupDlg; }
    fw::WindowRef<CGroupInfoDlg>& GroupInfoDlg() const noexcept { return m_module.m_pGroupInfoDlg; }
    fw::WindowRef<CGroupMembersDlg>& MembersDlg() const noexcept { return m_module.m_pMembersDlg; }
    fw::WindowRef<CShareSettingsDlg>& ShareSettingsDlg() const noexcept {
        return m_module.m_pShareSettingsDlg;
    }
    fw::WindowRef<CGroupNoticeDlg>& NoticeDlg() const noexcept { return m_module.m_pNoticeDlg; }
    fw::WindowRef<CGroupShareDlg>& ShareDlg() const noexcept { return m_module.m_pShareDlg; }
    fw::WindowRef<CInfoShareDlg>& InfoShareDlg() const noexcept { return m_module.m_pInfoShareDlg; }

    // The privilege check behind the windows' editable state, read from the role record.
    bool CanManageGroup(const std::wstring& groupId) const { return m_module.CanManageGroup(groupId); }

    // From now on every answer the routing gives a handler goes to tap instead (its information
    // code, the answer, its group id); an empty tap gives the answers back to their handlers.
    using AnswerTap = std::function<void(LONG code, IZEBCData* answer, const std::wstring& groupId)>;
    void TapAnswers(AnswerTap tap) const { m_module.m_answerTap = std::move(tap); }

private:
    CPlexaroModule& m_module;
};
