#pragma once
#include <memory>

#include "app/abstract/FamilySession.hpp"
#include "runtime/core/Events.hpp"

namespace rt {
class Microphone;
}

// Records the default microphone into a recorded voice: 32-bit floats, big-endian, one channel,
// 44,100 samples per second, no header. One per visit of the voice screen.
class AudioRecordHelper {
 public:
  // Longest take kept: a stop that never comes must not fill the memory.
  static constexpr std::size_t MAX_SAMPLES = 10 * 44100;

  // Routes voice-mode sound to the loudspeaker, in playback mode "media".
  AudioRecordHelper();
  ~AudioRecordHelper();
  AudioRecordHelper(const AudioRecordHelper&) = delete;
  AudioRecordHelper& operator=(const AudioRecordHelper&) = delete;

  void startRecording();
  void stopRecording();
  // The voice of the last start (empty when no microphone could be had), or null when none was
  // started or the platform has no microphone. The same buffer each time, never changed once
  // the recording has stopped.
  ByteBufferPtr getRecordingBytes() const { return _soundData; }

 private:
  std::shared_ptr<rt::Microphone> _mic;
  std::shared_ptr<ByteBuffer> _soundData;
  rt::Listeners _listeners;
};
