#pragma once
#include <filesystem>
#include <string>

namespace rt::media {

// The encoder's private folder under the system's temporary folder is named after its process,
// so that what a killed process left (a recording's .mp4.part) can be told from what a running one
// is writing.
std::string recordingFolderPattern();  // for mkdtemp: quillaby-video-<pid>-XXXXXX

// Removes the recording folders in `temp` of processes that no longer run (older folders without a
// process in their name are judged by the recordings in them). Only this user's own folders.
void removeRecordingLeftovers(const std::filesystem::path& temp);

}  // namespace rt::media
