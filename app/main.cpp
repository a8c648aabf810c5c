/*
 * Starts Qt before CApp, whose Run result becomes the exit code.
 */
#include "app/shell/App.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  CApp app;
  return app.Run(QApplication::arguments());
}
