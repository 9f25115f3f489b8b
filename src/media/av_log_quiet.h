#pragma once

namespace tessam {

// Keeps FFmpeg's process-wide logging off: it would print details of received
// streams to stderr. Called by every user of libav*; idempotent.
void silenceAvLog();

}  // namespace tessam
