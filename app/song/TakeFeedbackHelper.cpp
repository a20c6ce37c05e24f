/*
 * Turns microphone blocks into a meter level while a take records, then plays the finished take
 * over its music when the button is clicked. startMeter and stopMeter set the level that showLevel
 * draws; offer stores the take with its two callbacks, and a click leads to play. Both sound
 * channels share one completion handler, which acts when neither is playing any more. Microphone,
 * button and playback listeners are kept in separate sets, so each can be dropped without touching
 * the others.
 */
#include "app/song/TakeFeedbackHelper.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "app/data/SoundData.hpp"
#include "runtime/layout/Layout.hpp"
#include "runtime/media/Microphone.hpp"
#include "app/song/SongPlayer.hpp"

// The two parts join the screen's own, as if its layout had them.
TakeFeedbackHelper::TakeFeedbackHelper(rt::Container& screen) {
  auto layout = rt::Layout::load("record_voice_feedback")->instantiate();
  // The cast also gives null when the child exists but is not a clip, so the check below covers a
  // wrong type as well as a missing name.
  _meter = std::dynamic_pointer_cast<rt::Clip>(layout->getChildByName("mcVoiceMeter"));
  _listen = layout->getChildByName("btnListen");
  if (!_meter || !_listen) throw std::logic_error("record_voice_feedback has no mcVoiceMeter or btnListen");
  _meter->gotoAndStop(1);
  _listen->setVisible(false);
  screen.addChild(_meter);
  screen.addChild(_listen);
}

TakeFeedbackHelper::~TakeFeedbackHelper() {
  stopPlaying();
  for (const rt::NodePtr& part : {rt::NodePtr(_meter), _listen}) {
    if (part->parent()) part->parent()->removeChild(part.get());
  }
}

bool TakeFeedbackHelper::isSilent(const ByteBuffer& take) {
  // Stops at the last whole sample: of 10 bytes the final 2 are ignored, and a take under 4 bytes
  // counts as silent.
  for (std::size_t i = 0; i + 4 <= take.size(); i += 4) {
    auto bits = std::uint32_t{take[i]} << 24 | std::uint32_t{take[i + 1]} << 16 | std::uint32_t{take[i + 2]} << 8 | take[i + 3];
    if (std::fabs(std::bit_cast<float>(bits)) >= SILENT_PEAK) return false;
  }
  return true;
}

void TakeFeedbackHelper::startMeter(const std::shared_ptr<rt::Microphone>& mic) {
  _micListeners.clear();
  _level = 0;
  if (!mic) return;
  _micListeners.add(*mic, "sampleData", [this](rt::Event& e) {
    float peak = 0;
    for (float s : rt::SampleEvent::of(e).samples) peak = std::max(peak, std::fabs(s));
    // Decibels mapped onto 0 to 1: a peak of 1 gives 1, 0.1 (-20 dB) gives 1 - 20/48, about 0.58,
    // and -48 dB or lower gives 0.
    double heard = peak > 0 ? std::clamp(1 + 20 * std::log10(peak) / METER_RANGE_DB, 0.0, 1.0) : 0.0;
    // Up at once, down by a quarter a block: a voice reads as a steady bar, not a flicker.
    _level = std::max(heard, _level * 0.75);
    showLevel();
  });
}

void TakeFeedbackHelper::stopMeter() {
  _micListeners.clear();
  _level = 0;
  showLevel();
}

void TakeFeedbackHelper::showLevel() {
  const int bars = _meter->totalFrames() - 1;
  // Frame 1 is the empty meter, hence the 1 added here and taken off above. With 11 frames there
  // are 10 bars, and a level of 0.58 shows frame 7.
  _meter->gotoAndStop(1 + static_cast<int>(std::lround(_level * bars)));
}

void TakeFeedbackHelper::offer(ByteBufferPtr take, std::function<void()> onPlay, std::function<void()> onPlayed) {
  _take = std::move(take);
  _onPlay = std::move(onPlay);
  _onPlayed = std::move(onPlayed);
  _listen->setVisible(true);
  // A second offer replaces the click listener; otherwise one click would call play twice.
  _buttonListeners.clear();
  _buttonListeners.add(*_listen, "click", [this](rt::Event&) { play(); });
}

bool TakeFeedbackHelper::isPlaying() const {
  return (_music && _music->isPlaying()) || (_voice && _voice->isPlaying());
}

// The take and its music start together, as the song starts them at an answer; the listening
// ends when both have.
void TakeFeedbackHelper::play() {
  if (!_take || isPlaying()) return;
  auto music = SoundData::sound(SoundData::MUSIC_HOW_DO_YOU_DO_JOINED);
  // Without the music nothing starts, and neither callback runs.
  if (!music) return;
  _voice = SongPlayer::recordedAnswer(*_take)->play();
  _music = music->play();
  _playListeners.clear();
  for (const auto& channel : {_voice, _music}) {
    _playListeners.add(*channel, "soundComplete", [this](rt::Event&) {
      // The first channel to end finds the other still playing and leaves the rest to it.
      if (isPlaying()) return;
      stopPlaying();
      if (_onPlayed) _onPlayed();
    });
  }
  if (_onPlay) _onPlay();
}

void TakeFeedbackHelper::stopPlaying() {
  // Unhooked before the channels stop, so stopping early does not count as a finished listening
  // and onPlayed stays uncalled.
  _playListeners.clear();
  for (auto* channel : {&_voice, &_music}) {
    if (*channel) (*channel)->stop();
    channel->reset();
  }
}
