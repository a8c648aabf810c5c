// The image windows' side of opening stored images: the bytes through the image library, a new
// window, the stored item's identifier on its view.
#include "app/shell/StoredImageOpening.h"

#include "app/core/ModuleRegistry.h"
#include "app/core/StoredImageWindows.h"
#include "app/shell/ImageOpening.h"
#include "app/view/DibFunctions.h"
#include "app/view/ScopeView.h"
#include "platform/florix/Florix.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

class ViewStoredImages : public core::StoredImageWindows {
 public:
  // The caller owns the returned image and releases it with FreeImage() unless a window takes it.
  // On failure the user is told here, with the library's reason and the file name when present,
  // and null is returned.
  PackedDib* DecodeStoredImage(const QByteArray& bytes, const QString& fileName) override {
    FlorixOptions o{};
    BITMAPINFOHEADER* image = Florix_OpenMemory(bytes.constData(), size_t(bytes.size()), &o);
    PackedDib* dib = image ? CopyLibraryImageToDib(image) : nullptr;
    if (!dib) {
      QString text = LoText("ids_erropenfile");
      const QString why = QString::fromUtf16(o.error);
      if (!why.isEmpty()) text += "\r\n" + why;
      if (!fileName.isEmpty()) text += "\r\n" + fileName;
      ui::MessageBox(text, ui::Icon::Warning);
    }
    return dib;
  }

  void FreeImage(PackedDib* image) override { PackedDib::Free(image); }

  // A decoding failure has already been reported when this returns false; a window that fails to
  // open adds no message here.
  bool OpenStoredImage(const QByteArray& bytes, const QString& fileName, const QString& identifier) override {
    PackedDib* dib = DecodeStoredImage(bytes, fileName);
    if (!dib) return false;
    // An empty name gives an empty title instead of a lone asterisk.
    const QString title = fileName.isEmpty() ? QString() : "*" + fileName;
    CScopeView* view = OpenImageWindow(dib, nullptr, nullptr, false, 0, true, 0, 0, title);
    if (!view) {
      // No window took the image, so it is still owned here and must be freed.
      PackedDib::Free(dib);
      return false;
    }
    view->SetDatabaseIdAndClearModified(identifier);
    return true;
  }
};

}  // namespace

// The class holds no state, so one shared instance can serve every request.
void RegisterStoredImageWindows(core::ModuleRegistry& registry) {
  registry.Provide<core::StoredImageWindows>(std::make_shared<ViewStoredImages>());
}
