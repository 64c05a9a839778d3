// Where the one running instance keeps its lock and socket: a folder no other user can enter.
#pragma once

#include <QString>

namespace quibrant {

struct InstanceFolder {
  QString path;     // empty when there is none
  QString whyNone;  // in words for the user, when there is none

  // The user's runtime folder where Qt finds one it can use; else (XDG_RUNTIME_DIR unset and
  // $TMPDIR/runtime-$USER made first by another user, say) $XDG_STATE_HOME/Quibrant, made for the
  // user alone and taken only as a folder of the user's, not a link, of mode 0700 (a wider one of
  // the user's is narrowed).
  static InstanceFolder find();
};

}  // namespace quibrant
