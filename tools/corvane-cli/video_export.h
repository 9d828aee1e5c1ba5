// An MP4 file of H.264 pictures and AAC sound, written with FFmpeg's libraries (Linux builds of
// corvane-cli only).
#pragma once

#include <cstddef>
#include <cstdint>

struct VideoEncoder;

struct VideoFormat {
    int width;  // even
    int height;
    int rate_num;  // pictures a second as a fraction, kept exact in the file
    int rate_den;
    int sample_rate;  // stereo
};

// Creates the file (through FFmpeg's file protocol only, whatever the path looks like). Null with a
// one-line message in error, which names an encoder that is missing.
VideoEncoder* video_open(const char* path, const VideoFormat* format, char* error, size_t error_size);
// One picture of 0x00RRGGBB pixels, width x height with a stride in pixels.
bool video_add_picture(VideoEncoder* v, const uint32_t* pixels, int stride, char* error, size_t error_size);
// Stereo frames as the sound unit gives them: left in the low 16 bits, right in the high.
bool video_add_sound(VideoEncoder* v, const uint32_t* frames, size_t n, char* error, size_t error_size);
// Flushes the encoders and finishes the file (the index moved to the front for streaming).
bool video_finish(VideoEncoder* v, char* error, size_t error_size);
// Frees everything; after a failure or without video_finish the file is incomplete.
void video_close(VideoEncoder* v);
// The H.264 encoder video_open would use, or null when there is none.
const char* video_h264_encoder_name();
