// The plug-in tests run in a Qt program that finds image plug-ins only in this
// build's directory, so the plug-in under test is the one Qt loads and no
// installed plug-in answers for it. ZIDIZ_QT_PLUGIN_PATH names another
// directory instead, such as the system's once the package is installed.
#include <QCoreApplication>
#include <QImageReader>
#include <QStringList>

#include <gtest/gtest.h>

#include "tests/qt-plugin/qt_plugin_test.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  QCoreApplication::setLibraryPaths({qEnvironmentVariable("ZIDIZ_QT_PLUGIN_PATH", QStringLiteral(PLUGIN_PATH))});
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  QImageReader::setAllocationLimit(zidiz::testing::kAllocationLimitMegabytes);
#endif
  return RUN_ALL_TESTS();
}
