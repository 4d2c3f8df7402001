// The control in a container: its interfaces, its fixed extent, the
// picture it draws, persistence, class information, the event interface,
// the property page and the module's unloading; and a control whose master
// library is missing (WithoutLibrary, run in a folder without it).
#include <gtest/gtest.h>

#include <map>
#include <vector>
#include <string>

#include "container/test_support.h"

namespace container {
namespace {

class ComApartment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr))); }
    void TearDown() override { OleUninitialize(); }
};
const auto *const apartment = ::testing::AddGlobalTestEnvironment(new ComApartment);

template <class T> ComPtr<T> query(IUnknown *object, REFIID iid) {
    ComPtr<T> result;
    if (object) object->QueryInterface(iid, result.put_void());
    return result;
}

TEST(Control, OffersWhatAContainerNeeds) {
    ComPtr<IDispatch> control = create_registered_control();
    ASSERT_TRUE(control);
    for (const IID *iid : {&DIID__DQuelvar, &IID_IOleObject, &IID_IOleInPlaceObject, &IID_IOleInPlaceActiveObject,
                           &IID_IOleControl, &IID_IViewObject, &IID_IViewObject2, &IID_IPersistStreamInit,
                           &IID_IPersistPropertyBag, &IID_IProvideClassInfo, &IID_IProvideClassInfo2,
                           &IID_IConnectionPointContainer, &IID_ISpecifyPropertyPages}) {
        EXPECT_TRUE(query<IUnknown>(control.get(), *iid));
    }
    auto object = query<IOleObject>(control.get(), IID_IOleObject);
    DWORD status = 0;
    EXPECT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20191u);
    LPOLESTR type_name = nullptr;
    ASSERT_EQ(object->GetUserType(USERCLASSTYPE_FULL, &type_name), S_OK);
    EXPECT_STREQ(type_name, L"Quelvar Control");
    CoTaskMemFree(type_name);
    CLSID clsid{};
    EXPECT_EQ(object->GetUserClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Quelvar));

    // One verb of its own: the property page.
    ComPtr<IEnumOLEVERB> verbs;
    ASSERT_EQ(object->EnumVerbs(verbs.put()), S_OK);
    OLEVERB verb[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(verbs->Next(2, verb, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(verb[0].lVerb, OLEIVERB_PROPERTIES);
    CoTaskMemFree(verb[0].lpszVerbName);
}

TEST(Control, KeepsItsExtentWhateverTheContainerAsks) {
    ComPtr<IDispatch> control = create_registered_control();
    auto object = query<IOleObject>(control.get(), IID_IOleObject);
    auto view = query<IViewObject2>(control.get(), IID_IViewObject2);
    ASSERT_TRUE(object && view);
    SIZEL size{};
    ASSERT_EQ(object->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(size.cx, 1300);
    EXPECT_EQ(size.cy, 1300);
    SIZEL asked{5000, 2000};
    EXPECT_EQ(object->SetExtent(DVASPECT_CONTENT, &asked), S_OK);
    ASSERT_EQ(object->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(size.cx, 1300);
    EXPECT_EQ(size.cy, 1300);
    ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
    EXPECT_EQ(size.cx, 1300);
    EXPECT_EQ(size.cy, 1300);
    EXPECT_EQ(object->SetExtent(DVASPECT_ICON, &asked), DV_E_DVASPECT);
}

// Draws bitmap 202 unscaled at the top-left corner of bounds larger than it,
// and the sunken edge on the whole bounds.
TEST(Control, DrawsItsPictureAtTheTopLeftAndItsEdgeAroundTheBounds) {
    ComPtr<IDispatch> control = create_registered_control();
    auto view = query<IViewObject2>(control.get(), IID_IViewObject2);
    ASSERT_TRUE(view);
    const COLORREF background = RGB(1, 2, 3);
    Canvas canvas(120, 100, background);
    const RECTL bounds{6, 4, 6 + 96, 4 + 80};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc, &bounds, nullptr, nullptr, 0),
              S_OK);

    // The picture as the module holds it.
    HBITMAP bitmap = LoadBitmapW(GetModuleHandleW(L"Quelvar.ocx"), MAKEINTRESOURCEW(202));
    ASSERT_NE(bitmap, nullptr);
    BITMAP shape{};
    GetObjectW(bitmap, sizeof shape, &shape);
    EXPECT_EQ(shape.bmWidth, 48);
    EXPECT_EQ(shape.bmHeight, 48);
    Canvas picture(48, 48, RGB(0, 0, 0));
    HDC source = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(source, bitmap);
    BitBlt(picture.dc, 0, 0, 48, 48, source, 0, 0, SRCCOPY);
    SelectObject(source, previous);
    DeleteDC(source);
    DeleteObject(bitmap);

    const int left = bounds.left, top = bounds.top, right = bounds.right - 1, bottom = bounds.bottom - 1;
    int differing = 0;
    for (int y = 2; y < 48; ++y) {
        for (int x = 2; x < 48; ++x) differing += canvas.at(left + x, top + y) != picture.at(x, y);
    }
    EXPECT_EQ(differing, 0) << "pixels inside the edge that differ from bitmap 202";

    // Nothing beyond the bitmap inside the bounds, nothing outside them.
    for (const POINT p : {POINT{left + 48, top + 20}, POINT{left + 70, top + 60}, POINT{left + 20, top + 48},
                          POINT{right - 2, bottom - 2}, POINT{left - 1, top + 10}, POINT{right + 1, top + 10},
                          POINT{left + 10, bottom + 1}, POINT{left + 10, top - 1}}) {
        EXPECT_EQ(canvas.at(p.x, p.y), background) << p.x << "," << p.y;
    }

    // The sunken edge along every side (corners left out): outer line dark
    // top and left, light bottom and right; inner line darker and lighter.
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF dark = GetSysColor(COLOR_3DDKSHADOW), light = GetSysColor(COLOR_3DLIGHT);
    int wrong = 0;
    for (int x = left + 2; x <= right - 2; ++x) {
        wrong += canvas.at(x, top) != shadow;
        wrong += canvas.at(x, top + 1) != dark;
        wrong += canvas.at(x, bottom) != highlight;
        wrong += canvas.at(x, bottom - 1) != light;
    }
    for (int y = top + 2; y <= bottom - 2; ++y) {
        wrong += canvas.at(left, y) != shadow;
        wrong += canvas.at(left + 1, y) != dark;
        wrong += canvas.at(right, y) != highlight;
        wrong += canvas.at(right - 1, y) != light;
    }
    EXPECT_EQ(wrong, 0) << "edge pixels with another colour";

    EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, canvas.dc, &bounds, nullptr, nullptr, 0),
              DV_E_DVASPECT);
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc, nullptr, nullptr, nullptr, 0),
              E_INVALIDARG);
}

// A property bag of the container.
class PropertyBag final : public IPropertyBag {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyBag)) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT *value, IErrorLog *) override {
        auto found = values.find(name);
        if (found == values.end()) return E_INVALIDARG;
        return VariantChangeType(value, &found->second, 0, value->vt);
    }
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT *value) override {
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, value);
        values[name] = copy;
        return S_OK;
    }
    std::map<std::wstring, VARIANT> values;
};

TEST(Control, PersistsOnlyItsVersion) {
    ComPtr<IDispatch> control = create_registered_control();
    auto stream_persist = query<IPersistStreamInit>(control.get(), IID_IPersistStreamInit);
    auto bag_persist = query<IPersistPropertyBag>(control.get(), IID_IPersistPropertyBag);
    ASSERT_TRUE(stream_persist && bag_persist);
    CLSID clsid{};
    EXPECT_EQ(stream_persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Quelvar));
    EXPECT_EQ(stream_persist->InitNew(), S_OK);
    EXPECT_EQ(stream_persist->IsDirty(), S_FALSE);
    ULARGE_INTEGER size{};
    EXPECT_EQ(stream_persist->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 4u);

    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    ASSERT_EQ(stream_persist->Save(stream.get(), TRUE), S_OK);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    unsigned char bytes[4] = {};
    stream->Read(bytes, 4, nullptr);
    EXPECT_EQ(bytes[0], 0x00); // version 1.0: minor 0 in the low word, major 1 in the high word
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0x01);
    EXPECT_EQ(bytes[3], 0x00);
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(stream_persist->Load(stream.get()), S_OK);
    EXPECT_NE(stream_persist->Load(stream.get()), S_OK) << "a stream without the version";

    PropertyBag bag;
    ASSERT_EQ(bag_persist->Save(&bag, TRUE, TRUE), S_OK);
    ASSERT_EQ(bag.values.size(), 1u);
    ASSERT_EQ(bag.values.count(L"_Version"), 1u);
    Variant version;
    VariantChangeType(&version, &bag.values[L"_Version"], 0, VT_I4);
    EXPECT_EQ(version.lVal, 0x00010000);
    EXPECT_EQ(bag_persist->Load(&bag, nullptr), S_OK);
    PropertyBag empty;
    EXPECT_EQ(bag_persist->Load(&empty, nullptr), S_OK);
    for (auto &entry : bag.values) VariantClear(&entry.second);
}

TEST(Control, DescribesItsClassAndItsEmptyEventInterface) {
    ComPtr<IDispatch> control = create_registered_control();
    auto class_info = query<IProvideClassInfo2>(control.get(), IID_IProvideClassInfo2);
    ASSERT_TRUE(class_info);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(class_info->GetClassInfo(info.put()), S_OK);
    TYPEATTR *type = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(type->typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualCLSID(type->guid, CLSID_Quelvar));
    info->ReleaseTypeAttr(type);
    GUID source{};
    EXPECT_EQ(class_info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_TRUE(IsEqualIID(source, DIID__DQuelvarEvents));

    auto container = query<IConnectionPointContainer>(control.get(), IID_IConnectionPointContainer);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, point.put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID__DQuelvarEvents, point.put()), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID__DQuelvarEvents));

    // A sink connects and disconnects; nothing is ever fired at it.
    ComPtr<IDispatch> sink = create_registered_control(); // any IDispatch will do
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
    CONNECTDATA data[2] = {};
    ULONG fetched = 0;
    connections->Next(2, data, &fetched);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(data[0].dwCookie, cookie);
    data[0].pUnk->Release();
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
    IConnectionPoint *listed[2] = {};
    points->Next(2, listed, &fetched);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point.get());
    listed[0]->Release();
}

TEST(Control, HasOnePropertyPageThatAppliesNothing) {
    ComPtr<IDispatch> control = create_registered_control();
    auto specify = query<ISpecifyPropertyPages>(control.get(), IID_ISpecifyPropertyPages);
    ASSERT_TRUE(specify);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualCLSID(pages.pElems[0], kPropertyPageClsid));
    CoTaskMemFree(pages.pElems);

    ComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(kPropertyPageClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.put_void()),
              S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"General");
    EXPECT_GT(info.size.cx, 250); // 250 x 62 dialog units, at least a pixel each
    EXPECT_GT(info.size.cy, 62);
    CoTaskMemFree(info.pszTitle);
    IUnknown *objects[] = {control.get()};
    EXPECT_EQ(page->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
}

TEST(Module, CanBeUnloadedOnlyWhenNothingIsLeft) {
    ComPtr<IDispatch> control = create_registered_control();
    ASSERT_TRUE(control);
    auto can_unload = reinterpret_cast<HRESULT(STDAPICALLTYPE *)()>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"Quelvar.ocx"), "DllCanUnloadNow")));
    ASSERT_NE(can_unload, nullptr);
    EXPECT_EQ(can_unload(), S_FALSE);
    control.reset();
    EXPECT_EQ(can_unload(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_Quelvar, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
              S_OK);
    EXPECT_EQ(can_unload(), S_FALSE) << "a factory is held";
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    ComPtr<IClassFactory> released = factory;
    factory.reset();
    released.reset();
    EXPECT_EQ(can_unload(), S_FALSE) << "locked";
    ASSERT_EQ(CoGetClassObject(CLSID_Quelvar, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    IUnknown *outer = control.get();
    ComPtr<IUnknown> aggregated;
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown *>(&outer), IID_IUnknown, aggregated.put_void()),
              CLASS_E_NOAGGREGATION);
    factory.reset();
    EXPECT_EQ(can_unload(), S_OK);
}

// Run in a folder without Tarnvik.dll: the binding step fails (with its two
// messages, which the runner checks), the control works all the same.
TEST(WithoutLibrary, TheControlIsCreatedDrawsAndShowsItsAboutBox) {
    ComPtr<IDispatch> control = create_control_from_module();
    ASSERT_TRUE(control);
    EXPECT_EQ(GetModuleHandleW(L"Tarnvik.dll"), nullptr);

    InvokeResult version = invoke(control.get(), 1, {});
    ASSERT_EQ(version.status, S_OK);
    EXPECT_EQ(version.value.vt, VT_R4);
    EXPECT_EQ(version.value.fltVal, 0.0f);
    InvokeResult active = invoke(control.get(), 2, {short_value(0)});
    ASSERT_EQ(active.status, S_OK);
    EXPECT_EQ(active.value.iVal, 210); // the control's code for a missing entry

    // Without a display the dialog cannot be shown and the call returns at once.
    EXPECT_EQ(invoke(control.get(), DISPID_ABOUTBOX, {}).status, S_OK);

    auto view = query<IViewObject2>(control.get(), IID_IViewObject2);
    Canvas canvas(60, 60, RGB(1, 2, 3));
    const RECTL bounds{0, 0, 60, 60};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc, &bounds, nullptr, nullptr, 0),
              S_OK);
    EXPECT_EQ(canvas.at(0, 30), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_NE(canvas.at(20, 20), RGB(1, 2, 3));

    auto object = query<IOleObject>(control.get(), IID_IOleObject);
    SIZEL asked{5000, 2000}, size{};
    EXPECT_EQ(object->SetExtent(DVASPECT_CONTENT, &asked), S_OK);
    EXPECT_EQ(object->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(size.cx, 1300);
}

} // namespace
} // namespace container

namespace container {
namespace {

// The header of a bitmap resource as the module holds it.
const BITMAPINFOHEADER *bitmap_header(HMODULE module, int id) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2)); // RT_BITMAP
    return found ? static_cast<const BITMAPINFOHEADER *>(LockResource(LoadResource(module, found))) : nullptr;
}

std::wstring string_resource(HMODULE module, UINT id) {
    wchar_t text[128] = {};
    LoadStringW(module, id, text, 128);
    return text;
}

TEST(Resources, AreThoseAContainerAndTheUserSee) {
    ComPtr<IDispatch> control = create_registered_control(); // loads the module
    HMODULE module = GetModuleHandleW(L"Quelvar.ocx");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(string_resource(module, 1), L"Quelvar Control");
    EXPECT_EQ(string_resource(module, 2), L"Quelvar Property Page");
    EXPECT_EQ(string_resource(module, 200), L"General");

    const struct {
        int id, width, height, bits;
    } bitmaps[] = {{1, 16, 15, 4}, {202, 48, 48, 8}, {203, 43, 39, 4}};
    for (const auto &expected : bitmaps) {
        const BITMAPINFOHEADER *header = bitmap_header(module, expected.id);
        ASSERT_NE(header, nullptr) << "bitmap " << expected.id;
        EXPECT_EQ(header->biWidth, expected.width) << "bitmap " << expected.id;
        EXPECT_EQ(header->biHeight, expected.height) << "bitmap " << expected.id;
        EXPECT_EQ(header->biBitCount, expected.bits) << "bitmap " << expected.id;
    }
    EXPECT_NE(LoadIconW(module, MAKEINTRESOURCEW(1)), nullptr);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(5)), nullptr);   // RT_DIALOG: About box
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(200), MAKEINTRESOURCEW(5)), nullptr); // the property page
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB"), nullptr);

    // The version block: 1.0.0.1, a DLL, and the mark of a self-registering file.
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    std::vector<char> block(GetFileVersionInfoSizeW(path, nullptr));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(block.size()), block.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &size));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    void *mark = nullptr;
    EXPECT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\OLESelfRegister", &mark, &size));
    WORD *translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                               &size));
    EXPECT_EQ(translation[0], 0x0409);
}

} // namespace
} // namespace container
