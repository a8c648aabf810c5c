// The kernel page's two named-kernel lists (structuring elements and convolution kernels), the
// user kernel files that keep them between runs, and the page's New, Edit and Delete commands.
//
// Each list is kept in the page list's order (names compared without regard to case), so one
// index serves the list control, the names and the array. The page shows Names(kind) in that
// order with the control's own sorting off.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>

#include "app/imaging/KernelFile.h"

class QWidget;

// Kernel kinds, as the page's `FilterType` stores them.
enum KernelKind : int { kConvolutionKernels = 0, kStructuringElements = 1 };

// Full path of a kernel file in the per-user data folder (created when missing); the program's
// folder when that cannot be found.
std::filesystem::path KernelFilePath(const char* fileName);

// True when `FirstOpen` in the image-operation settings is absent, unreadable or not 0.
bool KernelFilesFirstOpen();

// Order of the list control: case-insensitive; <0, 0, >0.
int CompareKernelNames(const QString& a, const QString& b);

class KernelLists {
 public:
  KernelLists() = default;
  KernelLists(const KernelLists&) = delete;
  KernelLists& operator=(const KernelLists&) = delete;

  // Frees every kernel of both lists.
  void Clear();
  // What the page's initialisation does with the lists: empty both, fill them
  // (LoadKernelFiles), and on the first opening write both files and set `FirstOpen` to 0.
  void InitialiseForPage();

  // Fills both lists from "morkernel.dat" and "conkernel.dat", or a list from the built-in
  // kernels when its file cannot be read or is damaged (nothing half-read is kept).
  void LoadKernelFiles();
  // Writes both files (each replaced atomically); a failure is reported through the Prompter
  // and the other file is still written. False when a file could not be written.
  bool SaveKernelFiles() const;
  // Appends copies of the built-in kernels to both lists.
  void AddBuiltinKernels();

  int Count(int kind) const;
  // The kernel at a list position, or null when the index names none (wrong kind too).
  const ConvolutionKernel* At(int kind, int index) const;
  // Names in list order, as the list control shows them.
  QStringList Names(int kind) const;
  // Position of the kernel whose name matches without regard to case; -1 when none.
  int Find(int kind, const QString& name) const;
  // Inserts where the list control puts the name (after equal names); returns that position,
  // -1 for a null kernel or a wrong kind.
  int Insert(int kind, KernelPtr kernel);
  // Removes and hands back the kernel at a position (null when the index names none).
  KernelPtr TakeAt(int kind, int index);

  // The page's commands for the shown kind. `storedIndex` is the page's `ConvoluteStruct`
  // (kind 0) or `MorphologicalStruct` (kind 1). Each returns true when the list changed and
  // was written to the files; the page then refills its list from Names(kind), selects
  // storedIndex and (after a delete) marks itself modified.
  bool OnNewKernel(QWidget* page, int kind, int& storedIndex);
  bool OnEditKernel(QWidget* page, int kind, int& storedIndex);
  bool OnDeleteKernel(QWidget* page, int kind, int& storedIndex);

 private:
  KernelArray* List(int kind);
  const KernelArray* List(int kind) const;

  KernelArray structuring_;
  KernelArray convolution_;
};
