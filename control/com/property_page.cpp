#include "control/com/property_page.h"

#include <new>
#include <string>

#include "control/com/module.h"
#include "control/com/resource_ids.h"

namespace quelvar::com {
namespace {

// Size of dialog 200 in dialog units and its font.
constexpr int kPageWidthUnits = 250;
constexpr int kPageHeightUnits = 62;
constexpr int kPagePointSize = 8;
constexpr const wchar_t *kPageFont = L"MS Sans Serif";

INT_PTR CALLBACK page_procedure(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The page's size in pixels as the dialog manager computes it for the
// page's font: the average width of the Latin letters and the font height
// make the dialog base units. Needs no window.
SIZE page_size_in_pixels() {
    SIZE size{kPageWidthUnits * 3 / 2, kPageHeightUnits * 2}; // if no screen can be asked
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return size;
    const int height = -MulDiv(kPagePointSize, GetDeviceCaps(screen, LOGPIXELSY), 72);
    HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kPageFont);
    if (font != nullptr) {
        HGDIOBJ previous = SelectObject(screen, font);
        TEXTMETRICW metrics{};
        SIZE letters{};
        static const wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        if (GetTextMetricsW(screen, &metrics) && GetTextExtentPoint32W(screen, alphabet, 52, &letters)) {
            const int base_x = (letters.cx / 26 + 1) / 2;
            const int base_y = metrics.tmHeight;
            size = SIZE{MulDiv(kPageWidthUnits, base_x, 4), MulDiv(kPageHeightUnits, base_y, 8)};
        }
        SelectObject(screen, previous);
        DeleteObject(font);
    }
    ReleaseDC(nullptr, screen);
    return size;
}

} // namespace

HRESULT QuelvarPropertyPage::create(REFIID iid, void **object) {
    auto *page = new (std::nothrow) QuelvarPropertyPage();
    if (page == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = page->QueryInterface(iid, object);
    page->Release();
    return result;
}

QuelvarPropertyPage::QuelvarPropertyPage() { object_created(); }

QuelvarPropertyPage::~QuelvarPropertyPage() {
    Deactivate();
    release_objects();
    object_destroyed();
}

void QuelvarPropertyPage::release_objects() {
    for (IUnknown *object : objects_) object->Release();
    objects_.clear();
}

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::QueryInterface(REFIID iid, void **object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyPage)) {
        *object = static_cast<IPropertyPage *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE QuelvarPropertyPage::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE QuelvarPropertyPage::Release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::SetPageSite(IPropertyPageSite *site) {
    site_ = ComPtr<IPropertyPageSite>::copy(site);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::Activate(HWND parent, LPCRECT area, BOOL) {
    if (area == nullptr) return E_POINTER;
    if (window_ != nullptr) return E_UNEXPECTED;
    window_ = CreateDialogParamW(module_instance(), MAKEINTRESOURCEW(IDD_PROPERTY_PAGE), parent, page_procedure, 0);
    if (window_ == nullptr) return E_FAIL;
    Move(area);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::Deactivate() {
    if (window_ != nullptr) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::GetPageInfo(PROPPAGEINFO *info) {
    if (info == nullptr) return E_POINTER;
    info->cb = sizeof *info;
    info->pszTitle = task_string(resource_string(IDS_PROPERTY_PAGE_CAPTION));
    if (info->pszTitle == nullptr) return E_OUTOFMEMORY;
    info->size = page_size_in_pixels();
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::SetObjects(ULONG count, IUnknown **objects) {
    if (count > 0 && objects == nullptr) return E_POINTER;
    release_objects();
    for (ULONG i = 0; i < count; ++i) {
        if (objects[i] == nullptr) continue;
        objects[i]->AddRef();
        objects_.push_back(objects[i]);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::Show(UINT command) {
    if (window_ == nullptr) return E_UNEXPECTED;
    ShowWindow(window_, static_cast<int>(command));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::Move(LPCRECT area) {
    if (area == nullptr) return E_POINTER;
    if (window_ == nullptr) return E_UNEXPECTED;
    MoveWindow(window_, area->left, area->top, area->right - area->left, area->bottom - area->top, TRUE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::IsPageDirty() { return S_FALSE; }

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::Apply() { return S_OK; }

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE QuelvarPropertyPage::TranslateAccelerator(MSG *message) {
    if (message == nullptr) return E_POINTER;
    return (window_ != nullptr && IsDialogMessageW(window_, message)) ? S_OK : S_FALSE;
}

} // namespace quelvar::com
