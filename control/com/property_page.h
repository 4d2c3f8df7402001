// The control's property page "General": dialog 200 with its placeholder
// text. The control has no properties, so the page shows nothing to change
// and applies nothing. It does not touch the master library.
//
// Threads: apartment model; the page's window lives on the thread of the
// frame that shows it.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <olectl.h>

#include <atomic>
#include <vector>

#include "control/com/com_ptr.h"

namespace quelvar::com {

class QuelvarPropertyPage final : public IPropertyPage {
public:
    // The class factory's creation function.
    static HRESULT create(REFIID iid, void **object);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite *site) override;
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT area, BOOL modal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    // Title: string 200 ("General"); size: dialog 200's 250 x 62 dialog
    // units in pixels for its font.
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO *info) override;
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown **objects) override;
    HRESULT STDMETHODCALLTYPE Show(UINT command) override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT area) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override; // never dirty: S_FALSE
    HRESULT STDMETHODCALLTYPE Apply() override;       // nothing to apply: S_OK
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR help_directory) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG *message) override;

private:
    QuelvarPropertyPage();
    ~QuelvarPropertyPage();
    void release_objects();

    std::atomic<ULONG> references_{1};
    ComPtr<IPropertyPageSite> site_;
    std::vector<IUnknown *> objects_; // held references
    HWND window_ = nullptr;
};

} // namespace quelvar::com
