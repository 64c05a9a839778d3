/*
 * Answers sound-server questions with a short-lived PulseConnection per call: whether a server
 * answers, and which sources it has, either all of them or one by index. querySources() starts the
 * request under the mainloop lock. onSource, on the mainloop thread, appends each source to a
 * SourceQuery and marks the query done at the end of the list. The caller waits on the connection,
 * then cancels or releases the operation before reading the result.
 */
#include "Platform/Audio/SoundServer.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <functional>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/PulseConnection.h"

namespace platform::audio {
namespace {

// Shared between the waiting caller and onSource; the fields other than connection are touched
// only under connection->mutex().
struct SourceQuery {
  PulseConnection* connection;
  std::vector<SoundSource> found;
  bool done = false;
  bool failed = false;
};

void onSource(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  {
    std::lock_guard lock(query->connection->mutex());
    // An eol above 0 ends the list normally and one below 0 reports an error. PA_ERR_NOENTITY, as
    // for an index with no source, counts as an empty result rather than a failure.
    if (eol < 0 && pa_context_errno(context) != PA_ERR_NOENTITY) query->failed = true;
    if (eol != 0) {
      query->done = true;
    } else if (info != nullptr) {
      query->found.push_back({info->index, info->name ? info->name : "",
                              info->description ? info->description : "",
                              info->channel_map.channels});
    }
  }
  // Only the final answer wakes the waiter.
  if (eol != 0) query->connection->notify();
}

// Runs one source request, started by `start`, and waits for all its answers.
std::vector<SoundSource> querySources(
    std::chrono::milliseconds timeout,
    const std::function<pa_operation*(pa_context*, SourceQuery*)>& start) {
  PulseConnection connection(timeout);
  SourceQuery query{&connection, {}};
  pa_operation* operation = nullptr;
  connection.locked([&] { operation = start(connection.context(), &query); });
  if (operation == nullptr) {
    throw AudioError(AudioError::Case::requestFailed,
                     pa_strerror(pa_context_errno(connection.context())));
  }
  bool answered = connection.waitUntil([&] { return query.done; }, timeout);
  connection.locked([&] {
    // An unanswered operation is cancelled so onSource cannot write into query after query leaves
    // scope.
    if (!answered) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  });
  std::lock_guard lock(connection.mutex());
  if (!answered)
    throw AudioError(AudioError::Case::requestFailed, "no answer to the source request");
  if (query.failed) throw AudioError(AudioError::Case::requestFailed, "the source request failed");
  return query.found;
}

}  // namespace

// True when a connection reaches the ready state within timeout; the connection is closed again
// right away.
bool SoundServer::answers(std::chrono::milliseconds timeout) {
  try {
    PulseConnection connection(timeout);
    return true;
  } catch (const AudioError&) {
    return false;
  }
}

std::vector<SoundSource> SoundServer::sources(std::chrono::milliseconds timeout) {
  return querySources(timeout, [](pa_context* context, SourceQuery* query) {
    return pa_context_get_source_info_list(context, onSource, query);
  });
}

std::optional<SoundSource> SoundServer::source(uint32_t index, std::chrono::milliseconds timeout) {
  auto found = querySources(timeout, [index](pa_context* context, SourceQuery* query) {
    return pa_context_get_source_info_by_index(context, index, onSource, query);
  });
  // An index the server does not know gives an empty list, hence nullopt.
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace platform::audio
