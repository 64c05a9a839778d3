// The subtitle window on a real X server: override-redirect, translucent, placed from the
// settings' origin, moved by a drag that is kept for the next window, never taking the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Services/JsonDefaultsStore.h"
#include "Services/Settings.h"
#include "Support/Files/TemporaryFolder.h"
#include "ViewTestSupport.h"
#include "Views/SubtitleWindow.h"
#include "XvfbEnvironment.h"

namespace quibrant {
namespace {

// Registered during static initialisation, before any test runs; googletest owns and ends the
// environment.
testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new viewtest::XvfbEnvironment);

// The debug log of this test program, chosen before anything logs.
const testsupport::TemporaryFolder logFolder;
// setenv with overwrite 1 replaces any log path already set in the environment.
const std::filesystem::path logFile = [] {
  std::filesystem::path file = logFolder.file("quib.log");
  setenv("QUIBRANT_DEBUG_LOG", file.c_str(), 1);
  return file;
}();

constexpr auto kBound = std::chrono::seconds(10);

// Processes events until `done()` holds or the bound passes.
bool waitUntil(const std::function<bool()>& done) {
  // Checks `done()` before the deadline, so a condition met at the last moment still counts; each
  // turn handles events for up to 10 ms, then sleeps 2 ms.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// Runs an X tool to its end (bounded) while the application goes on handling its events; its
// standard output.
std::string runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }))
      << program.toStdString();
  // Killed only after the wait bound passed; the output read so far is still returned.
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(2000);
  }
  return process.readAllStandardOutput().toStdString();
}

// What xwininfo says of a window: "Absolute upper-left X" → "200", ...
std::map<std::string, std::string> windowInfo(const QWidget& window) {
  std::map<std::string, std::string> info;
  const std::string text = runTool("xwininfo", {"-id", QString::number(window.winId())});
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      const size_t first = line.find_first_not_of(' ');
      const size_t value = line.find_first_not_of(' ', colon + 1);
      info[line.substr(first, colon - first)] =
          value == std::string::npos ? "" : line.substr(value);
    }
    start = end + 1;
  }
  return info;
}

// Whether the debug log holds a line containing `text`.
bool logged(const std::string& text) {
  // Reopened on each call, so lines written since the last call are seen.
  std::ifstream input(logFile);
  for (std::string line; std::getline(input, line);) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool isViewable(const QWidget& window) {
  return windowInfo(window)["Map State"] == "IsViewable";
}

class SubtitleWindowTest : public testing::Test {
 protected:
  std::unique_ptr<SubtitleWindow> openWindow(const QString& text = "Subtitle") {
    // New settings on each open, so they read what the test put into the store before.
    settings = std::make_unique<Settings>(store);
    auto* content = new QLabel(text);
    content->setObjectName("content");
    content->setFixedWidth(400);
    auto window = SubtitleWindow::open(content, *settings);
    EXPECT_TRUE(waitUntil([&] { return isViewable(*window); }));
    return window;
  }

  int screenHeight() const { return QGuiApplication::primaryScreen()->geometry().height(); }

  testsupport::TemporaryFolder folder;
  std::shared_ptr<JsonDefaultsStore> store =
      std::make_shared<JsonDefaultsStore>(folder.file("defaults.json"));
  std::unique_ptr<Settings> settings;
};

// Depth 32 is the visual an X window needs for translucency; the origin's y is measured from the
// bottom, so with origin (200, 120) the bottom edge is 120 pixels above the screen's.
TEST_F(SubtitleWindowTest, OpensTranslucentAboveTheWindowManagerAtTheSettingsOrigin) {
  auto window = openWindow();
  auto info = windowInfo(*window);
  EXPECT_EQ(info["Override Redirect State"], "yes");
  EXPECT_EQ(info["Depth"], "32");
  EXPECT_EQ(info["Absolute upper-left X"], "200");
  EXPECT_EQ(std::stoi(info["Absolute upper-left Y"]) + std::stoi(info["Height"]),
            screenHeight() - 120);
  EXPECT_EQ(window->origin(), QPoint(200, 120));
}

TEST_F(SubtitleWindowTest, APlaceOffEveryScreenOpensOnTheNearestOne) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  constexpr int atTheTop = -1;
  struct Case {
    const char* name;
    nlohmann::json stored;  // what the settings file holds
    QPoint origin;          // where the window opens
  };
  const Case cases[] = {
      {"settingsOriginBeyondTheTopRight", {{"ox", 5000.0}, {"oy", 3000.0}}, {1200, atTheTop}},
      {"settingsOriginBelowTheLeft", {{"ox", -40.0}, {"oy", -900.0}}, {0, 0}},
      {"rememberedPlacePartlyOffTheRight",
       {{SubtitleWindow::autosaveKey, {{"x", 1500}, {"y", 300}}}},
       {1200, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [key, value] : c.stored.items()) store->set(key, value);
    auto window = openWindow();
    const QPoint expected(
        c.origin.x(), c.origin.y() == atTheTop ? screen.height() - window->height() : c.origin.y());
    EXPECT_EQ(window->origin(), expected);
    EXPECT_TRUE(screen.contains(window->geometry()));
    auto info = windowInfo(*window);
    EXPECT_EQ(info["Absolute upper-left X"], std::to_string(expected.x()));
    // The log names the corrected origin, which must match the expected one.
    EXPECT_TRUE(waitUntil([&] {
      return logged("is off every screen; opening at (" + std::to_string(expected.x()) + ", " +
                    std::to_string(expected.y()) + ")");
    }));
    window->close();
    store->set("ox", 200.0);
    store->set("oy", 120.0);
  }
}

TEST_F(SubtitleWindowTest, KeepsItsBottomEdgeWhenTheContentGrows) {
  auto window = openWindow("one line");
  const int bottom = window->y() + window->height();
  const int height = window->height();
  window->findChild<QLabel*>("content")->setText("one line\nand another\nand a third");
  // Waits for the relayout before comparing, since the growth is not immediate.
  ASSERT_TRUE(waitUntil([&] { return window->height() > height; }));
  EXPECT_EQ(window->y() + window->height(), bottom);
  // The X server's geometry can lag behind Qt's, so it is awaited as well.
  EXPECT_TRUE(waitUntil([&] {
    auto info = windowInfo(*window);
    return std::stoi(info["Absolute upper-left Y"]) + std::stoi(info["Height"]) == bottom;
  }));
}

TEST_F(SubtitleWindowTest, DragMovesItAndTheNextWindowOpensWhereItWasLeft) {
  auto window = openWindow();
  const QPoint grab = window->geometry().center();
  // Drags from the centre 150 right and 60 up; origin y counts up from the bottom, so (200, 120)
  // becomes (350, 180).
  runTool("xdotool", {"mousemove", QString::number(grab.x()), QString::number(grab.y()),
                      "mousedown", "1", "mousemove", QString::number(grab.x() + 150),
                      QString::number(grab.y() - 60), "mouseup", "1"});
  // The window follows the pointer before the button's release, which is what keeps the place.
  ASSERT_TRUE(waitUntil([&] {
    // The place is stored under autosaveKey as well, which the next window reads.
    return window->origin() == QPoint(350, 180) && store->object(SubtitleWindow::autosaveKey);
  })) << window->origin().x()
      << "," << window->origin().y();
  // Closed and destroyed before the next window opens.
  window->close();
  window.reset();

  auto next = openWindow();
  EXPECT_EQ(next->origin(), QPoint(350, 180));
  auto info = windowInfo(*next);
  EXPECT_EQ(info["Absolute upper-left X"], "350");
}

TEST_F(SubtitleWindowTest, NeverTakesTheFocus) {
  QWidget panel;
  panel.resize(300, 200);
  panel.show();
  panel.activateWindow();
  ASSERT_TRUE(waitUntil([&] { return isViewable(panel); }));
  const auto panelHasFocus = [&] {
    const std::string focused = runTool("xdotool", {"getwindowfocus"});
    // xdotool prints the focused window's id in decimal; empty output means no focus was read.
    return !focused.empty() && std::stoull(focused) == panel.winId();
  };
  ASSERT_TRUE(waitUntil(panelHasFocus));

  auto window = openWindow();
  EXPECT_TRUE(panelHasFocus());
  // The window tells the X server it wants no input focus.
  EXPECT_NE(runTool("xprop", {"-id", QString::number(window->winId()), "WM_HINTS"})
                .find("Client accepts input or input focus: False"),
            std::string::npos);
  const QPoint inside = window->geometry().center();
  runTool("xdotool",
          {"mousemove", QString::number(inside.x()), QString::number(inside.y()), "click", "1"});
  // Handles events the click caused before the focus is checked.
  QApplication::processEvents();
  EXPECT_TRUE(panelHasFocus());
  EXPECT_FALSE(window->isActiveWindow());
}

}  // namespace
}  // namespace quibrant
