/*
 * Keeps one running instance per user with a lock file and a local socket in one folder. The
 * constructor only derives the two paths. claim takes the lock without waiting and only then
 * clears any leftover socket and listens, so only the lock holder ever serves. A later start calls
 * askToShow, which sends one ask line and waits for one answer line. The serving side emits
 * showRequested on an exact ask and hangs up after one line, after too much data, or after
 * kPatienceMs. whyNotClaimed reads the lock's last error, so it describes the outcome of claim.
 */
#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include "Services/DebugLog.h"

namespace quibrant {
namespace {

const QByteArray kAsk = "show\n";
const QByteArray kAnswer = "shown\n";
constexpr qint64 kLongestLine = 64;
// A later start that connects and says nothing is let go after this.
constexpr int kPatienceMs = 5000;

}  // namespace

// An empty folder leaves both lock_ and socketPath_ empty; claim, askToShow and whyNotClaimed each
// test for that first.
SingleInstance::SingleInstance(const QString& folder) {
  if (folder.isEmpty()) return;
  socketPath_ = folder + "/quibrant.socket";
  lock_ = std::make_unique<QLockFile>(folder + "/quibrant.lock");
  // Stale only when its process is gone, however long the instance has been running.
  lock_->setStaleLockTime(0);
}

SingleInstance::Claim SingleInstance::claim() {
  if (!lock_) return Claim::unavailable;
  // tryLock(0) returns at once. LockFailedError means a live process holds the lock; any other
  // error means no lock can be made here.
  if (!lock_->tryLock(0))
    return lock_->error() == QLockFile::LockFailedError ? Claim::runningElsewhere
                                                        : Claim::unavailable;
  // With the lock ours, a socket here was left by an instance that crashed.
  QLocalServer::removeServer(socketPath_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socketPath_)) {
    DebugLog::log("instance: cannot listen on " + socketPath_.toStdString() + ": " +
                  server_.errorString().toStdString() +
                  "; a later start cannot bring this panel forward");
    return Claim::claimed;
  }
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::answerLaterStarts);
  return Claim::claimed;
}

void SingleInstance::answerLaterStarts() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The timer is tied to the socket, so it is dropped with a socket that was deleted sooner.
    QTimer::singleShot(kPatienceMs, socket, [socket] { socket->disconnectFromServer(); });
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      if (!socket->canReadLine()) {
        // Without a full line yet, it keeps waiting unless more than kLongestLine bytes are
        // already buffered, which ends a client sending an overlong line.
        if (socket->bytesAvailable() > kLongestLine) socket->disconnectFromServer();
        return;
      }
      if (socket->readLine(kLongestLine) == kAsk) {
        emit showRequested();
        socket->write(kAnswer);
      }
      // Any first line, right or wrong, ends the connection; only the exact ask gets the answer.
      socket->disconnectFromServer();
    });
  }
}

bool SingleInstance::askToShow(std::chrono::milliseconds bound) const {
  if (socketPath_.isEmpty()) return false;
  const QDeadlineTimer deadline(bound);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    // remainingTime shrinks across retries, so connecting, writing and reading all share the one
    // bound.
    if (socket.waitForConnected(int(deadline.remainingTime()))) {
      socket.write(kAsk);
      while (!socket.canReadLine() && socket.waitForReadyRead(int(deadline.remainingTime()))) {
      }
      // A reply other than kAnswer, or no full line before the deadline, counts as not shown.
      return socket.canReadLine() && socket.readLine(kLongestLine) == kAnswer;
    }
    // The instance is starting and does not listen yet.
    QThread::msleep(50);
  }
  return false;
}

QString SingleInstance::whyNotClaimed() const {
  if (!lock_) return "no private folder for its lock";
  switch (lock_->error()) {
    case QLockFile::LockFailedError: {
      qint64 pid = 0;
      QString host, application;
      lock_->getLockInfo(&pid, &host, &application);
      return "process " + QString::number(pid) + " holds " + lock_->fileName();
    }
    case QLockFile::PermissionError:
      return "no permission to create " + lock_->fileName();
    default:
      return "cannot create " + lock_->fileName();
  }
}

}  // namespace quibrant
