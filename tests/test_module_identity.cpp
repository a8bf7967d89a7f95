// The module object as the host meets it through Plexaro.dll: class factory, QueryInterface,
// identity strings, site before load, and the unload question.
#include <windows.h>

#include <gtest/gtest.h>

#include "framework/Bstr.h"
#include "support/PlexaroDll.h"

using Microsoft::WRL::ComPtr;

namespace {

// Creates the module through the DLL's class factory and asks it, never loaded into a host, for
// its interfaces, strings and site. Query and Identity are the shared helpers: the first fetches
// an interface as a counted pointer, empty when refused, and the second reduces any interface to
// its IUnknown for comparison. The fixture makes a new module for each test, while the factory
// tests create and release their own, since they watch how live objects and locks change the DLL's
// answer to the unload question.
template <class T>
ComPtr<T> Query(IUnknown* from, const IID& iid) {
    ComPtr<T> out;
    from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
    return out;
}

// COM promises the same IUnknown pointer whichever interface it is asked through, so two results
// can be compared for identity. The pointer carries no reference of its own: use it only while
// something else holds the object.
IUnknown* Identity(IUnknown* from) {
    ComPtr<IUnknown> unknown = Query<IUnknown>(from, IID_IUnknown);
    return unknown.Get();  // the object stays alive through `from`
}

class ModuleIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        module = PlexaroDll::Get().CreateModule();
        ASSERT_TRUE(module);
    }
    ComPtr<IZEBCModule> module;
};

TEST_F(ModuleIdentity, BothModuleIdentifiersGiveTheSameInterfaceFromEitherPart) {
    ComPtr<IZEBCModule> viaAlt = Query<IZEBCModule>(module.Get(), IID_IZEBCModuleAlt);
    ASSERT_TRUE(viaAlt);
    EXPECT_EQ(viaAlt.Get(), module.Get());

    ComPtr<IZEBCCommandHandler> handler = Query<IZEBCCommandHandler>(module.Get(), IID_IZEBCCommandHandler);
    ASSERT_TRUE(handler);
    // The two interfaces sit at different addresses within one object, so plain pointers cannot
    // show identity. That is why the checks below go through Identity.
    EXPECT_NE(static_cast<IUnknown*>(handler.Get()), static_cast<IUnknown*>(module.Get()));
    EXPECT_EQ(Query<IZEBCModule>(handler.Get(), IID_IZEBCModule).Get(), module.Get());
    EXPECT_EQ(Query<IZEBCModule>(handler.Get(), IID_IZEBCModuleAlt).Get(), module.Get());
    // QueryInterface stays reflexive on the handler part.
    EXPECT_EQ(Query<IZEBCCommandHandler>(handler.Get(), IID_IZEBCCommandHandler).Get(), handler.Get());

    // One identity for the whole object.
    EXPECT_EQ(Identity(module.Get()), Identity(handler.Get()));
    EXPECT_EQ(Identity(module.Get()), Identity(Query<IDispatch>(module.Get(), IID_IDispatch).Get()));
}

TEST_F(ModuleIdentity, QueryInterfaceRefusesWhatTheObjectIsNot) {
    // Out values start as a non-null junk value, so finding null afterwards proves that the
    // refusing call wrote it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(module->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(module->QueryInterface(IID_IZEBCRootEvents, &out), E_NOINTERFACE);
    // A null out pointer gives E_POINTER here, whereas the module's own getters answer
    // E_INVALIDARG.
    EXPECT_EQ(module->QueryInterface(IID_IZEBCModule, nullptr), E_POINTER);
}

TEST_F(ModuleIdentity, IdentifierAndName) {
    fw::Bstr id, name;
    ASSERT_EQ(module->GetIdentifier(id.Out()), S_OK);
    ASSERT_EQ(module->GetName(name.Out()), S_OK);
    EXPECT_EQ(id.view(), L"Morvane.ZEB.Plexaro");
    EXPECT_EQ(name.view(), L"群插件");
}

TEST_F(ModuleIdentity, CaptionByKind) {
    struct Case {
        LONG kind;
        const wchar_t* expected;  // null: S_OK with a null text
    };
    // Only kind 0 has a text, the same one GetName gives. Other kinds, negative ones included,
    // succeed with a null string, so a caller must check the text and not just the result.
    for (const Case& c : {Case{0, L"群插件"}, Case{1, nullptr}, Case{2, nullptr}, Case{-1, nullptr}}) {
        SCOPED_TRACE(c.kind);
        BSTR caption = reinterpret_cast<BSTR>(1);  // must be overwritten
        ASSERT_EQ(module->GetCaption(c.kind, &caption), S_OK);
        fw::Bstr owned = fw::Bstr::Attach(caption);
        if (c.expected) {
            EXPECT_EQ(owned.view(), c.expected);
        } else {
            EXPECT_TRUE(owned.IsNull());
        }
    }
}

TEST_F(ModuleIdentity, NullOutPointersAreInvalidArguments) {
    EXPECT_EQ(module->GetIdentifier(nullptr), E_INVALIDARG);
    EXPECT_EQ(module->GetName(nullptr), E_INVALIDARG);
    EXPECT_EQ(module->GetSite(nullptr), E_INVALIDARG);
    EXPECT_EQ(module->GetCaption(0, nullptr), E_INVALIDARG);
    // Kind 1 has no text to return, yet the null pointer is still refused.
    EXPECT_EQ(module->GetCaption(1, nullptr), E_INVALIDARG);
}

TEST_F(ModuleIdentity, SiteBeforeLoadFailsAndWritesAnEmptyReference) {
    IZEBCModuleSite* site = reinterpret_cast<IZEBCModuleSite*>(1);
    EXPECT_EQ(module->GetSite(&site), E_FAIL);
    EXPECT_EQ(site, nullptr);
}

TEST_F(ModuleIdentity, NotificationsAndUnloadBeforeLoadDoNothing) {
    EXPECT_EQ(module->Notify(), S_OK);
    EXPECT_EQ(module->NotifyEx(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13), S_OK);
    EXPECT_EQ(module->OnUnload(0), S_OK);
    // Still no site after an unload that had no load before it.
    IZEBCModuleSite* site = nullptr;
    EXPECT_EQ(module->GetSite(&site), E_FAIL);
}

TEST_F(ModuleIdentity, AutomationFaceHasNoMembersAndNoTypeInformation) {
    // Starts non-zero so that the zero below must come from the call.
    UINT count = 7;
    EXPECT_EQ(module->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(module->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

// The DLL stays loaded while an object, a server lock or a window of ours exists.
TEST(ModuleFactory, UnloadQuestionFollowsObjectsAndLocks) {
    PlexaroDll& dll = PlexaroDll::Get();
    // The DLL is shared by the tests in this process. An object left over from an earlier one
    // would make each answer below meaningless, so stop here.
    ASSERT_EQ(dll.CanUnloadNow(), S_OK);
    {
        ComPtr<IZEBCModule> module = dll.CreateModule();
        ASSERT_TRUE(module);
        EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
        ComPtr<IZEBCModule> second = dll.CreateModule();
        // One of two objects goes and the answer stays S_FALSE: objects are counted, not merely
        // flagged.
        module.Reset();
        EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(dll.GetClassObject(CLSID_PlexaroModule, IID_IClassFactory,
                                 reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    // The factory pointer is still held here, so holding a factory does not keep the DLL loaded;
    // only the lock did.
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

TEST(ModuleFactory, RefusesUnknownClassesAggregationAndForeignInterfaces) {
    PlexaroDll& dll = PlexaroDll::Get();
    void* out = reinterpret_cast<void*>(1);
    // An interface identifier stands in for a class the DLL does not serve.
    EXPECT_EQ(dll.GetClassObject(IID_IZEBCRoot, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(dll.GetClassObject(CLSID_PlexaroModule, IID_IClassFactory,
                                 reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    ComPtr<IZEBCModule> outer = dll.CreateModule();
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    // The outer object must go before the unload question below, or it would hide whether the
    // refused creation left something behind.
    outer.Reset();

    // A refused interface leaves no object behind.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

}  // namespace
