#pragma once
#include <string>
#include <vector>

#include "runtime/media/AudioMixer.hpp"
#include "app/song/SongPlayer.hpp"

// The real-time player: every piece goes through the encoder's audio mixer, which feeds the mix to
// the encoder while the screen is filmed; the device plays each piece at the same moment.
class SoundMixHelper : public SongPlayer {
 public:
  explicit SoundMixHelper(rt::AudioMixer& mixer) : _mixer(mixer) {}
  void init(rt::VideoEncoder& encoder, Callback onHandAnimCallback, Callback onZoomAnimCallback,
            Callback onRepeatAnimCallback, Callback onAudioFinishCallback) override;
  void start() override;
  void stop() override;

 protected:
  void onQueued(std::size_t position, const rt::SoundPtr& sound) override;
  void playPiece(std::size_t position) override;
  void playBacking() override;

 private:
  // Registers the samples with the mixer under a name of their own.
  std::string wrap(const rt::SoundPtr& sound);
  rt::AudioMixer& _mixer;
  std::vector<std::string> _wrappers;
  std::string _joinedMusic;
  unsigned _nextName = 0;
};
