#pragma once

// What the WebView2 host needs of COM: callbacks the runtime holds by
// reference count, and text the runtime allocated for the caller.

#include <windows.h>

#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/windows/win32.h"

namespace launcher::ui::win32 {

// A ComPtr that takes over the reference `object` came with. MinGW's
// ComPtr::Attach adds a reference of its own, unlike the Windows SDK's, and
// would leak every object it took.
template <class Interface>
Microsoft::WRL::ComPtr<Interface> adopt(Interface* object) {
  Microsoft::WRL::ComPtr<Interface> adopted;
  *adopted.GetAddressOf() = object;
  return adopted;
}

// A COM callback around a function.
template <class Interface, class... Arguments>
class Callback final : public Interface {
 public:
  Callback(const IID& iid, std::function<HRESULT(Arguments...)> body) : iid_(iid), body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, iid_)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) std::unique_ptr<Callback> owned(this);
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override { return body_(arguments...); }

 private:
  const IID& iid_;
  std::function<HRESULT(Arguments...)> body_;
  std::atomic<ULONG> references_{1};
};

template <class Interface, class... Arguments>
Microsoft::WRL::ComPtr<Interface> callback(const IID& iid,
                                           std::type_identity_t<std::function<HRESULT(Arguments...)>> body) {
  return adopt<Interface>(std::make_unique<Callback<Interface, Arguments...>>(iid, std::move(body)).release());
}

// Text that the runtime allocated for the caller.
struct CoTaskText {
  LPWSTR text = nullptr;
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { ::CoTaskMemFree(text); }
  std::string utf8() const { return text != nullptr ? platform::win32::toUtf8(text) : std::string(); }
};

}  // namespace launcher::ui::win32
