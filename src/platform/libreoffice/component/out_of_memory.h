// How an office that ran out of its memory limit ends: the page converter, loaded into every
// office before it opens a document, makes an allocation that the limit refuses end the
// office at once with this exit code, which tells the host why it ended.
#pragma once

namespace velmora::office {

inline constexpr int kOutOfMemoryExitCode = 86;

}  // namespace velmora::office
