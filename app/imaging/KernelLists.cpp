#include "app/imaging/KernelLists.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

#include "app/imaging/KerStructDlg.h"
#include "app/core/UserDataPath.h"
#include "app/core/PddllKey.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

constexpr const char* kStructuringFile = "morkernel.dat";
constexpr const char* kConvolutionFile = "conkernel.dat";
// Far above any list the editor can make (a record takes at most about 1.5 KB).
constexpr uint64_t kKernelFileLimit = 16u << 20;

// Table indices of the built-in kernels, already in list order.
constexpr int kBuiltinStructuring[] = {1, 2, 4, 5, 21, 22, 23, 24, 28};
constexpr int kBuiltinConvolution[] = {9,  10, 11, 6,  7,  8,  12, 13, 14, 15, 16, 17, 27,
                                       32, 33, 34, 35, 36, 37, 39, 40, 41, 42, 43, 44};

QString NameOf(const ConvolutionKernel* k) { return k->name ? QString::fromUtf16(k->name) : QString(); }

void AppendBuiltins(KernelArray& list, const int* indices, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (ConvolutionKernel* copy = ConvolutionKernel::Clone(BuiltinKernelByIndex(indices[i])))
      list.emplace_back(copy);  // a failed copy is skipped
}

// The kernels of one file in list order, or nothing when it cannot be read or is damaged.
std::optional<KernelArray> LoadFile(const char* fileName) {
  std::string bytes;
  const std::filesystem::path path = KernelFilePath(fileName);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  std::optional<KernelArray> list;
  if (ReadFileBytes(path, bytes, kKernelFileLimit)) list = ReadKernelFile(bytes);
  if (!list) {
    // Say so: the list falls back to the built-in kernels and the next save replaces the file.
    ui::MessageBox(LoText("ids_pdkernelfilebad").replace("%s", QString::fromStdString(path.string())), ui::Icon::Warning);
    return std::nullopt;
  }
  // A file not written by the program may be out of order; the list shows it sorted.
  if (list)
    std::stable_sort(list->begin(), list->end(), [](const KernelPtr& a, const KernelPtr& b) {
      return CompareKernelNames(NameOf(a.get()), NameOf(b.get())) < 0;
    });
  return list;
}

}  // namespace

std::filesystem::path KernelFilePath(const char* fileName) {
  std::filesystem::path folder;
  if (!GetUserDataPath(folder, nullptr)) {
    const QString exe = QCoreApplication::applicationFilePath();
    folder = std::filesystem::path(QFileInfo(exe).absolutePath().toStdString());
  }
  return folder / fileName;
}

bool KernelFilesFirstOpen() {
  PddllKey* key = PddllKey::Current();
  const std::optional<uint32_t> v = key ? key->GetDword("Share_Data", "FirstOpen") : std::nullopt;
  return !v || *v != 0;
}

int CompareKernelNames(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive); }

void KernelLists::Clear() {
  structuring_.clear();
  convolution_.clear();
}

void KernelLists::InitialiseForPage() {
  Clear();
  LoadKernelFiles();
  if (KernelFilesFirstOpen()) {
    SaveKernelFiles();
    if (PddllKey* key = PddllKey::Current()) key->SetDword("Share_Data", "FirstOpen", 0);
  }
}

void KernelLists::LoadKernelFiles() {
  if (KernelFilesFirstOpen()) {
    AddBuiltinKernels();
    return;
  }
  // Each list stands on its own: a missing or damaged file gives that list's built-in kernels
  // and leaves the other file's kernels alone.
  if (std::optional<KernelArray> list = LoadFile(kStructuringFile))
    structuring_ = std::move(*list);
  else
    AppendBuiltins(structuring_, kBuiltinStructuring, std::size(kBuiltinStructuring));
  if (std::optional<KernelArray> list = LoadFile(kConvolutionFile))
    convolution_ = std::move(*list);
  else
    AppendBuiltins(convolution_, kBuiltinConvolution, std::size(kBuiltinConvolution));
}

bool KernelLists::SaveKernelFiles() const {
  const bool structuring = WriteUserFile(KernelFilePath(kStructuringFile), WriteKernelFile(structuring_));
  const bool convolution = WriteUserFile(KernelFilePath(kConvolutionFile), WriteKernelFile(convolution_));
  return structuring && convolution;
}

void KernelLists::AddBuiltinKernels() {
  AppendBuiltins(structuring_, kBuiltinStructuring, std::size(kBuiltinStructuring));
  AppendBuiltins(convolution_, kBuiltinConvolution, std::size(kBuiltinConvolution));
}

KernelArray* KernelLists::List(int kind) {
  return kind == kStructuringElements ? &structuring_ : kind == kConvolutionKernels ? &convolution_ : nullptr;
}

const KernelArray* KernelLists::List(int kind) const { return const_cast<KernelLists*>(this)->List(kind); }

int KernelLists::Count(int kind) const {
  const KernelArray* list = List(kind);
  return list ? int(list->size()) : 0;
}

const ConvolutionKernel* KernelLists::At(int kind, int index) const {
  const KernelArray* list = List(kind);
  if (!list || index < 0 || size_t(index) >= list->size()) return nullptr;
  return (*list)[size_t(index)].get();
}

QStringList KernelLists::Names(int kind) const {
  QStringList names;
  if (const KernelArray* list = List(kind))
    for (const KernelPtr& k : *list) names << NameOf(k.get());
  return names;
}

int KernelLists::Find(int kind, const QString& name) const {
  const KernelArray* list = List(kind);
  if (!list) return -1;
  for (size_t i = 0; i < list->size(); ++i)
    if (CompareKernelNames(NameOf((*list)[i].get()), name) == 0) return int(i);
  return -1;
}

int KernelLists::Insert(int kind, KernelPtr kernel) {
  KernelArray* list = List(kind);
  if (!list || !kernel) return -1;
  const QString name = NameOf(kernel.get());
  const auto at = std::upper_bound(list->begin(), list->end(), name, [](const QString& n, const KernelPtr& k) {
    return CompareKernelNames(n, NameOf(k.get())) < 0;
  });
  const auto position = at - list->begin();  // before the insert, which may move the array
  list->insert(at, std::move(kernel));
  return int(position);
}

KernelPtr KernelLists::TakeAt(int kind, int index) {
  KernelArray* list = List(kind);
  if (!list || index < 0 || size_t(index) >= list->size()) return nullptr;
  KernelPtr k = std::move((*list)[size_t(index)]);
  list->erase(list->begin() + index);
  return k;
}

bool KernelLists::OnNewKernel(QWidget* page, int kind, int& storedIndex) {
  CKerStructDlg dlg(page, *this, kind, storedIndex, nullptr);
  if (dlg.exec() != QDialog::Accepted) return false;
  SaveKernelFiles();
  return true;
}

bool KernelLists::OnEditKernel(QWidget* page, int kind, int& storedIndex) {
  // An index from the registry or left after a delete may name no kernel.
  const ConvolutionKernel* kernel = At(kind, storedIndex);
  if (!kernel) {
    ui::MessageBox(LoText("ids_pdmuststructure"), ui::Icon::None, ui::Buttons::Ok, page);
    return false;
  }
  CKerStructDlg dlg(page, *this, kind, storedIndex, kernel);
  if (dlg.exec() != QDialog::Accepted) return false;
  SaveKernelFiles();  // also when OK stored nothing new
  return true;
}

bool KernelLists::OnDeleteKernel(QWidget* page, int kind, int& storedIndex) {
  if (Count(kind) == 0) {
    ui::MessageBox(LoText("ids_pdnostructure"), ui::Icon::None, ui::Buttons::Ok, page);
    return false;
  }
  if (!At(kind, storedIndex)) {
    ui::MessageBox(LoText("ids_pdselectstructure"), ui::Icon::None, ui::Buttons::Ok, page);
    return false;
  }
  if (ui::MessageBox(LoText("ids_pddeletesure"), ui::Icon::Question, ui::Buttons::YesNo, page) != ui::IDYES)
    return false;
  TakeAt(kind, storedIndex);
  storedIndex = 0;
  SaveKernelFiles();
  return true;
}
