// IViewObject2: the container asks the control to draw itself.
#include "control/com/control.h"

#include "control/com/picture.h"

namespace quelvar::com {

HRESULT STDMETHODCALLTYPE QuelvarControl::Draw(DWORD aspect, LONG, void *, DVTARGETDEVICE *, HDC, HDC dc,
                                               LPCRECTL bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE *)(ULONG_PTR),
                                               ULONG_PTR) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (dc == nullptr || bounds == nullptr) return E_INVALIDARG;
    const RECT area{bounds->left, bounds->top, bounds->right, bounds->bottom};
    draw_picture(dc, area);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetColorSet(DWORD, LONG, void *, DVTARGETDEVICE *, HDC,
                                                      LOGPALETTE **colors) {
    if (colors == nullptr) return E_POINTER;
    *colors = nullptr; // no palette of its own
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::Freeze(DWORD, LONG, void *, DWORD *freeze) {
    if (freeze) *freeze = 0;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::Unfreeze(DWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE QuelvarControl::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink *sink) {
    view_aspects_ = aspects;
    view_flags_ = flags;
    view_sink_ = ComPtr<IAdviseSink>::copy(sink);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetAdvise(DWORD *aspects, DWORD *flags, IAdviseSink **sink) {
    if (aspects) *aspects = view_aspects_;
    if (flags) *flags = view_flags_;
    if (sink) *sink = ComPtr<IAdviseSink>::copy(view_sink_.get()).detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE *, LPSIZEL size) {
    if (size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *size = extent_;
    return S_OK;
}

} // namespace quelvar::com
