/*
 * Keeps the earliest loss time and a wake flag; regained judges the outage by them, then clears
 * both for the next one.
 */
#include "QueltShared/notices/ServiceGap.h"

namespace quelt {

void ServiceGap::lost(Time at) {
  if (!lostAt_) lostAt_ = at;
}

void ServiceGap::woke(Time at) {
  woke_ = true;
  lost(at);
}

bool ServiceGap::regained(Time at) {
  bool gap = false;
  if (woke_) {
    gap = true;
  } else if (lostAt_) {
    gap = (at - *lostAt_).count() > threshold;
  }
  lostAt_.reset();
  woke_ = false;
  return gap;
}

}  // namespace quelt
