// Hardware binning chosen by text from the lists a self-describing device offers.
#include <cstdio>
#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/Log.h"

namespace {

constexpr unsigned kMaxTexts = 64;

// A backend's list, its count bounded by the entries the record can hold.
TextList Bounded(TextList t) {
  if (t.count > kMaxTexts) t.count = kMaxTexts;
  return t;
}

const char* Show(const char* s) { return s ? s : "(null)"; }

// Index of the first entry equal to text; -1 when none is.
int Find(const TextList& list, const char* text) {
  for (unsigned i = 0; i < list.count; ++i)
    if (list.items[i] && std::strcmp(list.items[i], text) == 0) return int(i);
  return -1;
}

const char* At(const TextList& list, unsigned index) { return index < list.count ? list.items[index] : nullptr; }

HRESULT ListEntry(const TextList& list, unsigned index, const char** out) {
  if (!list.count) return E_NOTIMPL;
  if (index >= list.count) return E_INVALIDARG;
  if (out) *out = list.items[index];
  return S_OK;
}

}  // namespace

int BaseImpl::get_BinningNumber() { return Bounded(backend_->GetBinningValues()).count; }

HRESULT BaseImpl::get_BinningValue(unsigned index, const char** value) {
  return ListEntry(Bounded(backend_->GetBinningValues()), index, value);
}

HRESULT BaseImpl::get_BinningMethod(unsigned index, const char** method) {
  return ListEntry(Bounded(backend_->GetBinningMethods()), index, method);
}

HRESULT BaseImpl::get_Binning(const char** value, const char** method) {
  const TextList values = Bounded(backend_->GetBinningValues());
  if (!values.count) return E_NOTIMPL;
  if (value) *value = At(values, backend_->binValueIndex_);
  // No method list: the current index names nothing.
  if (method) *method = At(Bounded(backend_->GetBinningMethods()), backend_->binMethodIndex_);
  return S_OK;
}

HRESULT BaseImpl::put_Binning(const char* value, const char* method) {
  const TextList values = Bounded(backend_->GetBinningValues());
  const TextList methods = Bounded(backend_->GetBinningMethods());
  if (!values.count) return E_NOTIMPL;
  if (LogDebugOn()) LogPrint("%s: %s, %s", "put_Binning", Show(value), Show(method));

  const uint8_t curValue = backend_->binValueIndex_, curMethod = backend_->binMethodIndex_;
  uint8_t v = curValue, m = curMethod;
  if (!value) {
    if (!method) return S_FALSE;
  } else if (!*value) {
    v = 0;
  } else if (int i = Find(values, value); i >= 0) {
    v = uint8_t(i);
  } else {
    if (LogErrorOn()) LogPrint("%s: bad, %s", "put_Binning", value);
    return E_INVALIDARG;
  }
  if (method) {
    if (!*method) {
      m = 0;
    } else if (int i = Find(methods, method); i >= 0) {
      m = uint8_t(i);
    } else {
      if (LogErrorOn()) LogPrint("%s: bad, %s", "put_Binning", method);
      return E_INVALIDARG;
    }
  }
  if (v == curValue && m == curMethod) {
    if (LogDebugOn()) LogPrint("%s: sfalse, %hhu, %hhu", "put_Binning", v, m);
    return S_FALSE;
  }
  // A new size needs stopped threads; refused before anything changes, the method included.
  if (v != curValue && (started_ || grabThread_.joinable() || pipelineThread_.joinable() ||
                        callbackThread_.joinable())) {
    if (LogErrorOn()) LogPrint("%s: unexpected", "put_Binning");
    return E_UNEXPECTED;
  }
  // The device takes the choice first, so a refusal leaves every index and size as it was.
  backend_->binValueIndex_ = v;
  backend_->binMethodIndex_ = m;
  if (HRESULT hr = backend_->SetBinning(1); hr < 0) {
    backend_->binValueIndex_ = curValue;
    backend_->binMethodIndex_ = curMethod;
    if (LogErrorOn()) LogPrint("%s: failed, hr = 0x%08x", "put_Binning", unsigned(hr));
    return hr;
  }
  if (v != curValue) {
    Cam& b = *backend_;
    b.ClearRegion();
    uint8_t bx = b.binX_, by = b.binY_;
    if (const char* text = At(values, v)) std::sscanf(text, "%hhux%hhu", &bx, &by);
    b.binX_ = bx;
    b.binY_ = by;
    if (LogDebugOn()) LogPrint("%s: bin = %hhux%hhu", "SetBin", bx, by);
    settings_->PlbInit(settings_->pixelFormat, false);
    RestoreRoi();
  }
  if (LogDebugOn())
    LogPrint("%s: ok, %s, %s", "put_Binning", Show(At(values, v)), Show(At(methods, m)));
  return S_OK;
}
