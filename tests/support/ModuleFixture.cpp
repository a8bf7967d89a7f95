#include "support/ModuleFixture.h"

#include "framework/Bstr.h"

using Microsoft::WRL::ComPtr;

namespace {

// The context as the host passes it: an object that offers IDispatch goes as VT_DISPATCH, any other as
// VT_UNKNOWN, none as VT_EMPTY. The holder owns its reference.
void MakeContext(IUnknown* object, fw::Variant& context) {
    VARIANT* v = context.Out();
    if (!object) return;
    ComPtr<IDispatch> dispatch;
    if (SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&dispatch)))) {
        v->vt = VT_DISPATCH;
        v->pdispVal = dispatch.Detach();
    } else {
        ComPtr<IUnknown> unknown(object);
        v->vt = VT_UNKNOWN;
        v->punkVal = unknown.Detach();
    }
}

}  // namespace

PlexaroModuleTestAccess ModuleFixture::Module() { return PlexaroModuleTestAccess(*m_module); }

void ModuleFixture::SetUp() {
    HostFixture::SetUp();
    m_modal.emplace();
    CreateModule();
}

void ModuleFixture::TearDown() {
    ReleaseModule();
    m_modal.reset();
    HostFixture::TearDown();
}

void ModuleFixture::CreateModule() {
    // The object starts with its creator's reference, which the holder takes over as it is (mingw's
    // ComPtr::Attach would add one more).
    m_module = new CPlexaroModule;
    *m_moduleInterface.ReleaseAndGetAddressOf() = Module().ModulePart();
}

void ModuleFixture::ReleaseModule() {
    if (host) host->Menu().ClearHandlers();
    m_moduleInterface.Reset();
    m_module = nullptr;
}

void ModuleFixture::Restart() {
    ReleaseModule();
    refhost::Faults().Reset();
    host.reset();
    EXPECT_EQ(refhost::LiveObjects(), 0) << "still alive: " << refhost::LiveObjectSummary();
    host.emplace();
    m_routed.clear();
    m_modal.reset();
    m_modal.emplace();
    CreateModule();
}

HRESULT ModuleFixture::Load() {
    ComPtr<IDispatch> site;
    host->Site().QueryInterface(IID_PPV_ARGS(&site));
    return m_moduleInterface->OnLoad(site.Get());
}

void ModuleFixture::LoadOrFail() { ASSERT_EQ(Load(), S_OK); }

HRESULT ModuleFixture::Answer(std::wstring_view text) { return host->Site().FireDataReceived(text); }

std::wstring ModuleFixture::AnswerText(const Entries& entries) {
    const ComPtr<IZEBCData> data = refhost::MakeData();
    for (const auto& [key, value] : entries) refhost::Put(data.Get(), key, value);
    return refhost::ToText(data.Get());
}

HRESULT ModuleFixture::AnswerRole(const Entries& entries) {
    Entries all{{L"Sender", L"server"}, {L"Content", L"GetUserRole"}};
    all.insert(all.end(), entries.begin(), entries.end());
    return Answer(AnswerText(all));
}

// Once recording, an answer that the routing gives a handler is recorded instead of handled.
void ModuleFixture::RouteToRecorders() {
    Module().TapAnswers([this](LONG code, IZEBCData* answer, const std::wstring& groupId) {
        // Read on the test's side, so that the recorder adds no host call.
        std::wstring payload;
        for (const auto& [key, value] : refhost::EntriesOf(answer))
            if (key == L"Payload") payload = value;
        m_routed.push_back({code, groupId, payload});
    });
}

HRESULT ModuleFixture::Command(LONG id, IUnknown* context) {
    fw::Variant v;
    MakeContext(context, v);
    return CommandHandler()->OnCommand(0, id, *v.get());
}

LONG ModuleFixture::State(LONG id, IUnknown* context, LONG stateIn) {
    fw::Variant v;
    MakeContext(context, v);
    LONG state = stateIn;
    EXPECT_EQ(CommandHandler()->QueryState(0, id, *v.get(), 0, &state), S_OK);
    return state;
}
