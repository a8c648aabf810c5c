// The main of benchmarks that need widgets: an application on the offscreen platform unless the
// environment names another, then the selected benchmarks with their ratios.
#pragma once

#include <QApplication>

#include "bench/BenchRatio.h"

#define NEMBRA_QT_BENCH_MAIN()                                                                      \
  int main(int argc, char** argv) {                                                                 \
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");     \
    QApplication app(argc, argv);                                                                   \
    bench::RunWithRatios(argc, argv);                                                               \
    return 0;                                                                                       \
  }
