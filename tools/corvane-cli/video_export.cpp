/*
 * Encodes pictures and stereo sound with FFmpeg into an MP4 file holding H.264 and AAC. video_open
 * sets up the whole chain and writes the header; pictures then go straight through the colour
 * conversion to their encoder, while sound waits in pending until a whole encoder frame is there.
 * Both paths end in drain, which writes the finished packets interleaved into the one file.
 * video_finish flushes what is left and writes the trailer, and must come before video_close,
 * which only releases. Timestamps are plain counts of pictures and samples, so callers need not
 * pass any times.
 */
#include "tools/corvane-cli/video_export.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

// Owns all the FFmpeg objects of one export. The pointers start as null so that video_close can
// release an encoder that was only partly set up.
struct VideoEncoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    int width = 0;
    int height = 0;
    // Pictures taken so far, which is also the timestamp of the next one.
    int64_t pictures = 0;
    int64_t samples = 0;            // sent to the sound encoder
    std::vector<float> pending[2];  // samples waiting for a whole encoder frame, by channel
    bool header_written = false;
};

namespace {

// The encoder of pixel-art pictures: fast, and sharp enough for single-pixel edges.
constexpr const char* kH264Preferred = "libx264";
constexpr const char* kAacEncoder = "aac";
constexpr int kSoundBitRate = 192000;

void av_message(char* error, size_t error_size, const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(code, text, sizeof text);
    std::snprintf(error, error_size, "%s: %s", what, text);
}

// Falls back to whichever H.264 encoder libavcodec offers, and returns null if there is none. As
// the result may not be libx264, video_open sets that encoder's private options only after
// checking the name.
const AVCodec* h264_encoder() {
    const AVCodec* c = avcodec_find_encoder_by_name(kH264Preferred);
    return c ? c : avcodec_find_encoder(AV_CODEC_ID_H264);
}

// Sends one frame (null: the end) and writes every packet the encoder has ready.
bool drain(VideoEncoder* v, AVCodecContext* c, AVStream* s, const AVFrame* frame, char* error,
           size_t error_size) {
    // A null frame switches the encoder into flushing; after that it accepts no further frames.
    int r = avcodec_send_frame(c, frame);
    if (r < 0) {
        av_message(error, error_size, "cannot encode", r);
        return false;
    }
    for (;;) {
        r = avcodec_receive_packet(c, v->packet);
        // EAGAIN means the encoder wants more input before it gives another packet, which is
        // normal while it looks ahead or reorders. EOF means that a flush has handed out
        // everything.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) {
            av_message(error, error_size, "cannot encode", r);
            return false;
        }
        // The muxer may choose another time base for the stream when the header is written. With
        // an encoder base of 1/60 and a stream base of 1/15360, timestamp 3 becomes 768.
        av_packet_rescale_ts(v->packet, c->time_base, s->time_base);
        v->packet->stream_index = s->index;
        // Takes over the packet's data and leaves the packet blank, so the same one can be filled
        // again in the next round.
        r = av_interleaved_write_frame(v->format, v->packet);
        if (r < 0) {
            av_message(error, error_size, "cannot write the video file", r);
            return false;
        }
    }
}

// Sends the first n pending samples of both channels as one frame. n must not exceed what is
// pending or the sample count the frame was allocated for in video_open.
bool send_sound(VideoEncoder* v, int n, char* error, size_t error_size) {
    // The encoder may still hold a reference to the previous frame's data; writing without this
    // could change sound it has yet to encode.
    if (av_frame_make_writable(v->sound) < 0) {
        std::snprintf(error, error_size, "out of memory");
        return false;
    }
    v->sound->nb_samples = n;
    for (int ch = 0; ch < 2; ch++) {
        std::memcpy(v->sound->data[ch], v->pending[ch].data(), sizeof(float) * static_cast<size_t>(n));
        v->pending[ch].erase(v->pending[ch].begin(), v->pending[ch].begin() + n);
    }
    // The audio time base is one sample, so the timestamp is the number of samples sent before: 0,
    // 1024, 2048 for frames of 1024.
    v->sound->pts = v->samples;
    v->samples += n;
    return drain(v, v->audio, v->audio_stream, v->sound, error, error_size);
}

}  // namespace

const char* video_h264_encoder_name() {
    const AVCodec* c = h264_encoder();
    return c ? c->name : nullptr;
}

// Returns an encoder that the caller releases with video_close, or null with a message. The
// encoders are looked up before anything is allocated; from the allocation on, each failure goes
// through video_close.
VideoEncoder* video_open(const char* path, const VideoFormat* f, char* error, size_t error_size) {
    const AVCodec* vc = h264_encoder();
    if (!vc) {
        std::snprintf(error, error_size,
                      "this FFmpeg has no H.264 encoder (%s or another one in libavcodec); install one, e.g. "
                      "Debian's libavcodec with libx264",
                      kH264Preferred);
        return nullptr;
    }
    const AVCodec* ac = avcodec_find_encoder_by_name(kAacEncoder);
    if (!ac) {
        std::snprintf(error, error_size,
                      "this FFmpeg has no AAC encoder (its own '%s' encoder in libavcodec)", kAacEncoder);
        return nullptr;
    }
    // Messages of FFmpeg's own are for faults only; this tool says what went wrong itself.
    av_log_set_level(AV_LOG_ERROR);
    VideoEncoder* v = new VideoEncoder;
    v->width = f->width;
    v->height = f->height;
    // The file protocol alone: a name that looks like another protocol or a list stays a file name.
    const std::string url = std::string("file:") + path;
    int r = avformat_alloc_output_context2(&v->format, nullptr, "mp4", url.c_str());
    if (r < 0 || !v->format) {
        av_message(error, error_size, "cannot set up the MP4 file", r);
        video_close(v);
        return nullptr;
    }

    v->video = avcodec_alloc_context3(vc);
    v->audio = avcodec_alloc_context3(ac);
    v->packet = av_packet_alloc();
    v->picture = av_frame_alloc();
    v->sound = av_frame_alloc();
    if (!v->video || !v->audio || !v->packet || !v->picture || !v->sound) {
        std::snprintf(error, error_size, "out of memory");
        video_close(v);
        return nullptr;
    }
    AVCodecContext* c = v->video;
    c->width = f->width;
    c->height = f->height;
    // This format shares one colour sample among 2 by 2 pixels, and libx264 refuses odd widths or
    // heights with it.
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, the inverse of the rate: 60000/1001 pictures a second give ticks of
    // 1001/60000 seconds. video_add_picture can therefore use a plain counter as the timestamp.
    c->time_base = AVRational{f->rate_den, f->rate_num};
    c->framerate = AVRational{f->rate_num, f->rate_den};
    // At most 600 pictures from one key frame to the next, about ten seconds at 60 a second; this
    // keeps the file small but makes seeking coarser.
    c->gop_size = 600;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // MP4 stores the codec's parameters once in its header instead of in the stream. The flag must
    // be set before avcodec_open2, which produces them.
    if (v->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std::strcmp(vc->name, kH264Preferred) == 0) {
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        av_opt_set(c->priv_data, "crf", "16", 0);
    }
    r = avcodec_open2(c, vc, nullptr);
    if (r < 0) {
        char what[128];
        std::snprintf(what, sizeof what, "the H.264 encoder %s cannot be opened", vc->name);
        av_message(error, error_size, what, r);
        video_close(v);
        return nullptr;
    }

    AVCodecContext* a = v->audio;
    // Planar float, one array for each channel, which is why pending is split by channel and
    // send_sound can copy it directly.
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = f->sample_rate;
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = kSoundBitRate;
    a->time_base = AVRational{1, f->sample_rate};
    if (v->format->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(a, ac, nullptr);
    if (r < 0) {
        av_message(error, error_size, "the AAC encoder aac cannot be opened", r);
        video_close(v);
        return nullptr;
    }

    // The streams are filled in after both encoders are open, because the header data and frame
    // size that the muxer needs are settled by then.
    v->video_stream = avformat_new_stream(v->format, nullptr);
    v->audio_stream = avformat_new_stream(v->format, nullptr);
    if (!v->video_stream || !v->audio_stream ||
        avcodec_parameters_from_context(v->video_stream->codecpar, c) < 0 ||
        avcodec_parameters_from_context(v->audio_stream->codecpar, a) < 0) {
        std::snprintf(error, error_size, "out of memory");
        video_close(v);
        return nullptr;
    }
    v->video_stream->time_base = c->time_base;
    v->video_stream->avg_frame_rate = c->framerate;
    v->video_stream->r_frame_rate = c->framerate;
    v->audio_stream->time_base = a->time_base;

    v->picture->format = c->pix_fmt;
    v->picture->width = c->width;
    v->picture->height = c->height;
    v->sound->format = a->sample_fmt;
    // A frame_size of zero means the encoder takes any length; 1024 is then used here and in
    // video_add_sound, and the two must agree so that a frame fits its buffer.
    v->sound->nb_samples = a->frame_size > 0 ? a->frame_size : 1024;
    v->sound->sample_rate = a->sample_rate;
    if (av_channel_layout_copy(&v->sound->ch_layout, &a->ch_layout) < 0 ||
        av_frame_get_buffer(v->picture, 0) < 0 || av_frame_get_buffer(v->sound, 0) < 0) {
        std::snprintf(error, error_size, "out of memory");
        video_close(v);
        return nullptr;
    }
    // A 0x00RRGGBB pixel lies in little-endian memory as B, G, R, 0, hence BGR0. The size stays
    // the same; only the colour format changes.
    v->scaler = sws_getContext(f->width, f->height, AV_PIX_FMT_BGR0, f->width, f->height, AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!v->scaler) {
        std::snprintf(error, error_size, "cannot set up the colour conversion");
        video_close(v);
        return nullptr;
    }
    // Full-range RGB into BT.709 video levels, as the stream says.
    sws_setColorspaceDetails(v->scaler, sws_getCoefficients(SWS_CS_ITU709), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);

    // The file is created this late so that a failure in the setup above does not overwrite an
    // existing one.
    r = avio_open(&v->format->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) {
        char what[1200];
        std::snprintf(what, sizeof what, "cannot create %s", path);
        av_message(error, error_size, what, r);
        video_close(v);
        return nullptr;
    }
    AVDictionary* options = nullptr;
    // Has the trailer step move the index to the front of the file, so that a player can start
    // before it has the whole file.
    av_dict_set(&options, "movflags", "+faststart", 0);
    r = avformat_write_header(v->format, &options);
    av_dict_free(&options);
    if (r < 0) {
        av_message(error, error_size, "cannot write the video file", r);
        video_close(v);
        return nullptr;
    }
    v->header_written = true;
    return v;
}

bool video_add_picture(VideoEncoder* v, const uint32_t* pixels, int stride, char* error, size_t error_size) {
    // The encoder may keep references to earlier pictures for prediction, so they must not be
    // overwritten in place.
    if (av_frame_make_writable(v->picture) < 0) {
        std::snprintf(error, error_size, "out of memory");
        return false;
    }
    const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(pixels)};
    // The caller's stride counts pixels, while swscale wants bytes, four to a pixel.
    const int strides[1] = {stride * 4};
    sws_scale(v->scaler, planes, strides, 0, v->height, v->picture->data, v->picture->linesize);
    v->picture->pts = v->pictures++;
    return drain(v, v->video, v->video_stream, v->picture, error, error_size);
}

bool video_add_sound(VideoEncoder* v, const uint32_t* frames, size_t n, char* error, size_t error_size) {
    for (size_t i = 0; i < n; i++) {
        // Each value packs one stereo sample with left in the low half. 0x4000C000 gives left
        // -16384 and right 16384, which become -0.5 and 0.5.
        const int16_t left = static_cast<int16_t>(frames[i] & 0xFFFF);
        const int16_t right = static_cast<int16_t>(frames[i] >> 16);
        v->pending[0].push_back(static_cast<float>(left) / 32768.0f);
        v->pending[1].push_back(static_cast<float>(right) / 32768.0f);
    }
    const int size = v->audio->frame_size > 0 ? v->audio->frame_size : 1024;
    // Callers may pass any number of samples. With 800 a call and frames of 1024, the first call
    // sends nothing and the second sends 1024 and keeps 576.
    while (v->pending[0].size() >= static_cast<size_t>(size)) {
        if (!send_sound(v, size, error, error_size)) return false;
    }
    return true;
}

// Call once, after the last picture and sound. The remaining samples, fewer than a full frame, go
// first as a short last frame; then both encoders are flushed, and the trailer follows when all
// packets are written.
bool video_finish(VideoEncoder* v, char* error, size_t error_size) {
    if (!v->pending[0].empty() && !send_sound(v, static_cast<int>(v->pending[0].size()), error, error_size)) {
        return false;
    }
    if (!drain(v, v->video, v->video_stream, nullptr, error, error_size)) return false;
    if (!drain(v, v->audio, v->audio_stream, nullptr, error, error_size)) return false;
    const int r = av_write_trailer(v->format);
    v->header_written = false;
    if (r < 0) {
        av_message(error, error_size, "cannot finish the video file", r);
        return false;
    }
    return true;
}

// Accepts null and an encoder at any stage of setup, as FFmpeg's free functions ignore null
// members. It writes nothing itself, so closing without video_finish leaves an incomplete file.
void video_close(VideoEncoder* v) {
    if (!v) return;
    sws_freeContext(v->scaler);
    av_frame_free(&v->picture);
    av_frame_free(&v->sound);
    av_packet_free(&v->packet);
    avcodec_free_context(&v->video);
    avcodec_free_context(&v->audio);
    if (v->format) {
        // avformat_free_context does not close the output, so this has to happen while format
        // still holds it.
        if (v->format->pb) avio_closep(&v->format->pb);
        avformat_free_context(v->format);
    }
    delete v;
}
