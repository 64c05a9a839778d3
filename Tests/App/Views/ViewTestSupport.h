// What the view tests share: the application object on the offscreen platform and settings kept in
// a private folder.
#pragma once

#include <QWidget>
#include <memory>

#include "Services/JsonDefaultsStore.h"
#include "Services/Settings.h"
#include "Support/Files/TemporaryFolder.h"

namespace viewtest {

// Makes the one QApplication of the test process the first time it is called; the platform is
// "offscreen" unless the environment chose another.
void ensureApplication();
// Ends it; the test environment calls this once every test has run.
void endApplication();

// Settings over a defaults file of their own.
struct TestSettings {
  testsupport::TemporaryFolder folder;
  std::shared_ptr<quibrant::JsonDefaultsStore> store =
      std::make_shared<quibrant::JsonDefaultsStore>(folder.file("defaults.json"));
  quibrant::Settings settings{store};
};

// The children of `root` with this object name, in creation order.
template <typename T>
QList<T*> named(const QWidget& root, const char* name) {
  return root.findChildren<T*>(name);
}

}  // namespace viewtest
