// One running program per user: the first start holds a lock file in the user's runtime folder for
// as long as it runs and listens on a local socket beside it; a later start asks it, through the
// socket, to bring its panel forward, and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

namespace quibrant {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    claimed,           // this process is the user's running instance
    runningElsewhere,  // another live process of the user holds the lock
    unavailable,       // no lock can be taken here: nothing keeps a second start out
  };

  // `folder` holds the lock and the socket: a folder that only the user can reach. Without one
  // (empty), nothing is claimed: no path is made of an empty folder name.
  explicit SingleInstance(const QString& folder);

  // Takes the lock (a lock whose process is gone is taken over, with the socket it left) and
  // listens for later starts. A socket that cannot listen is written to the debug log: the
  // instance still holds the lock, and later starts cannot reach it.
  Claim claim();
  // Asks the running instance to bring its panel forward, retrying while it is not listening yet;
  // true once it said it has, within `bound`.
  bool askToShow(std::chrono::milliseconds bound) const;
  // What keeps the lock from being taken, or who holds it, in words for the user.
  QString whyNotClaimed() const;

 signals:
  // A later start asked for the panel.
  void showRequested();

 private:
  void answerLaterStarts();

  QString socketPath_;
  std::unique_ptr<QLockFile> lock_;  // none without a folder
  QLocalServer server_;
};

}  // namespace quibrant
