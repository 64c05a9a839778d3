// The engine's segment-seeker interface: where the next window starts and which segments a
// window's tokens hold. Its default class is SegmentSeeker.
#pragma once

namespace telvari {

class SegmentSeeking {
 public:
  virtual ~SegmentSeeking() = default;
};

}  // namespace telvari
