// Embedding of the control: IOleObject, in-place activation
// (IOleInPlaceObject, IOleInPlaceActiveObject) and IOleControl. The control
// is windowed while active in place; its size is always 1300 x 1300
// HIMETRIC; its one verb of its own opens the property page.
#include "control/com/control.h"

#include <vector>

#include "control/com/control_window.h"
#include "control/com/enumerator.h"
#include "control/com/identifiers.h"
#include "control/com/module.h"
#include "control/com/resource_ids.h"

namespace quelvar::com {
namespace {

struct VerbCopy {
    static void copy(OLEVERB &to, const OLEVERB &from) {
        to = from;
        to.lpszVerbName = from.lpszVerbName ? task_string(from.lpszVerbName) : nullptr;
    }
    static void clear(OLEVERB &item) {
        CoTaskMemFree(item.lpszVerbName);
        item.lpszVerbName = nullptr;
    }
};
using VerbEnumerator = Enumerator<IEnumOLEVERB, OLEVERB, VerbCopy>;

} // namespace

// ---- IOleObject -------------------------------------------------------------

HRESULT STDMETHODCALLTYPE QuelvarControl::SetClientSite(IOleClientSite *site) {
    client_site_ = ComPtr<IOleClientSite>::copy(site);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetClientSite(IOleClientSite **site) {
    if (site == nullptr) return E_POINTER;
    *site = ComPtr<IOleClientSite>::copy(client_site_.get()).detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT STDMETHODCALLTYPE QuelvarControl::Close(DWORD) {
    InPlaceDeactivate();
    if (advise_holder_) advise_holder_->SendOnClose();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::SetMoniker(DWORD, IMoniker *) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE QuelvarControl::GetMoniker(DWORD, DWORD, IMoniker **moniker) {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::InitFromData(IDataObject *, BOOL, DWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE QuelvarControl::GetClipboardData(DWORD, IDataObject **data) {
    if (data) *data = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::DoVerb(LONG verb, LPMSG, IOleClientSite *site, LONG, HWND parent,
                                                 LPCRECT) {
    if (site != nullptr && !client_site_) client_site_ = ComPtr<IOleClientSite>::copy(site);
    switch (verb) {
    case OLEIVERB_PROPERTIES: return show_properties(parent);
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE: return activate_in_place(false);
    case OLEIVERB_UIACTIVATE: return activate_in_place(true);
    case OLEIVERB_HIDE:
        if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
        return S_OK;
    default:
        if (verb > 0) {
            // An unknown verb of the container's menu: the primary verb.
            const HRESULT result = activate_in_place(false);
            return FAILED(result) ? result : OLEOBJ_S_INVALIDVERB;
        }
        return E_NOTIMPL;
    }
}

HRESULT STDMETHODCALLTYPE QuelvarControl::EnumVerbs(IEnumOLEVERB **verbs) {
    if (verbs == nullptr) return E_POINTER;
    static wchar_t properties[] = L"&Properties...";
    const std::vector<OLEVERB> items{{OLEIVERB_PROPERTIES, properties, 0, OLEVERBATTRIB_ONCONTAINERMENU}};
    return VerbEnumerator::create(items, IID_IEnumOLEVERB, reinterpret_cast<void **>(verbs));
}

HRESULT STDMETHODCALLTYPE QuelvarControl::Update() { return S_OK; }
HRESULT STDMETHODCALLTYPE QuelvarControl::IsUpToDate() { return S_OK; }

HRESULT STDMETHODCALLTYPE QuelvarControl::GetUserClassID(CLSID *clsid) {
    if (clsid == nullptr) return E_POINTER;
    *clsid = CLSID_Quelvar;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetUserType(DWORD, LPOLESTR *name) {
    if (name == nullptr) return E_POINTER;
    *name = task_string(resource_string(IDS_CONTROL_TYPE_NAME));
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::SetExtent(DWORD aspect, SIZEL *size) {
    if (size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    // The control has one size, whatever the container asks for.
    extent_ = SIZEL{kExtentHimetric, kExtentHimetric};
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetExtent(DWORD aspect, SIZEL *size) {
    if (size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *size = extent_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::Advise(IAdviseSink *sink, DWORD *connection) {
    if (connection == nullptr) return E_POINTER;
    *connection = 0;
    if (!advise_holder_ && FAILED(CreateOleAdviseHolder(advise_holder_.put()))) return E_OUTOFMEMORY;
    return advise_holder_->Advise(sink, connection);
}

HRESULT STDMETHODCALLTYPE QuelvarControl::Unadvise(DWORD connection) {
    if (!advise_holder_) return OLE_E_NOCONNECTION;
    return advise_holder_->Unadvise(connection);
}

HRESULT STDMETHODCALLTYPE QuelvarControl::EnumAdvise(IEnumSTATDATA **advises) {
    if (advises == nullptr) return E_POINTER;
    *advises = nullptr;
    if (!advise_holder_) return S_OK;
    return advise_holder_->EnumAdvise(advises);
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetMiscStatus(DWORD, DWORD *status) {
    if (status == nullptr) return E_POINTER;
    *status = kMiscStatus;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::SetColorScheme(LOGPALETTE *) { return E_NOTIMPL; }

HRESULT QuelvarControl::show_properties(HWND parent) {
    if (parent == nullptr && window_ != nullptr) parent = GetParent(window_);
    IUnknown *objects[] = {static_cast<IDispatch *>(this)};
    CLSID pages[] = {kPropertyPageClsid};
    const std::wstring caption = resource_string(IDS_CONTROL_TYPE_NAME);
    return OleCreatePropertyFrame(parent, 0, 0, caption.c_str(), 1, objects, 1, pages, LOCALE_USER_DEFAULT, 0,
                                  nullptr);
}

// ---- In-place activation ------------------------------------------------------

HRESULT QuelvarControl::activate_in_place(bool ui) {
    if (!client_site_) return E_UNEXPECTED;
    if (!in_place_site_) {
        ComPtr<IOleInPlaceSite> site;
        if (FAILED(client_site_->QueryInterface(IID_IOleInPlaceSite, site.put_void()))) return E_NOINTERFACE;
        if (site->CanInPlaceActivate() != S_OK) return E_FAIL;
        if (FAILED(site->OnInPlaceActivate())) return E_FAIL;
        in_place_site_ = site;
    }
    if (window_ == nullptr) {
        HWND parent = nullptr;
        RECT position{}, clip{};
        OLEINPLACEFRAMEINFO frame_info{};
        frame_info.cb = sizeof frame_info;
        if (FAILED(in_place_site_->GetWindow(&parent)) ||
            FAILED(in_place_site_->GetWindowContext(frame_.put(), ui_window_.put(), &position, &clip, &frame_info)) ||
            (window_ = create_control_window(parent, position)) == nullptr) {
            InPlaceDeactivate();
            return E_FAIL;
        }
    }
    ShowWindow(window_, SW_SHOW);
    if (ui && !ui_active_) {
        in_place_site_->OnUIActivate();
        auto *active = static_cast<IOleInPlaceActiveObject *>(this);
        if (frame_) frame_->SetActiveObject(active, nullptr);
        if (ui_window_) ui_window_->SetActiveObject(active, nullptr);
        ui_active_ = true;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetWindow(HWND *window) {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    return window_ ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE QuelvarControl::InPlaceDeactivate() {
    UIDeactivate();
    if (window_ != nullptr) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
    frame_.reset();
    ui_window_.reset();
    if (in_place_site_) {
        ComPtr<IOleInPlaceSite> site = in_place_site_;
        in_place_site_.reset();
        site->OnInPlaceDeactivate();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::UIDeactivate() {
    if (!ui_active_) return S_OK;
    ui_active_ = false;
    if (frame_) frame_->SetActiveObject(nullptr, nullptr);
    if (ui_window_) ui_window_->SetActiveObject(nullptr, nullptr);
    if (in_place_site_) in_place_site_->OnUIDeactivate(FALSE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::SetObjectRects(LPCRECT position, LPCRECT) {
    if (position == nullptr) return E_POINTER;
    if (window_ != nullptr) {
        MoveWindow(window_, position->left, position->top, position->right - position->left,
                   position->bottom - position->top, TRUE);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::ReactivateAndUndo() { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE QuelvarControl::TranslateAccelerator(LPMSG) { return S_FALSE; }
HRESULT STDMETHODCALLTYPE QuelvarControl::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT STDMETHODCALLTYPE QuelvarControl::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT STDMETHODCALLTYPE QuelvarControl::ResizeBorder(LPCRECT, IOleInPlaceUIWindow *, BOOL) { return S_OK; }
HRESULT STDMETHODCALLTYPE QuelvarControl::EnableModeless(BOOL) { return S_OK; }

// ---- IOleControl ----------------------------------------------------------------

HRESULT STDMETHODCALLTYPE QuelvarControl::GetControlInfo(CONTROLINFO *info) {
    if (info == nullptr) return E_POINTER;
    info->hAccel = nullptr; // no mnemonics
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::OnMnemonic(MSG *) { return S_OK; }
HRESULT STDMETHODCALLTYPE QuelvarControl::OnAmbientPropertyChange(DISPID) { return S_OK; }
HRESULT STDMETHODCALLTYPE QuelvarControl::FreezeEvents(BOOL) { return S_OK; }

} // namespace quelvar::com
