/*
 * Turns one paint's input into a ComposedFrame: which pixels to show and the rectangle of the
 * client area they fill. compose_frame picks the handheld or the table path. Both end in the same
 * stages: the screen filter or colour pass if one is set, otherwise the picture itself, then the
 * crisp-even enlargement. Each stage that succeeds points the frame at its own buffer in
 * PresentState, and a stage that fails leaves the earlier image in place, so a lack of memory
 * costs quality rather than the picture. Serials kept in PresentState let a repaint of the same
 * picture reuse the de-flicker result.
 */
#include "present/compose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "present/filter_pool.h"
#include "present/present_alloc.h"

namespace {

// At a fit of 3.5 the whole scale 3 keeps 0.857 of it and is used; at 1.9 the scale 1 keeps only
// 0.526, so the fractional scale wins.
constexpr double kWholeScaleShare = 0.82;  // a whole-number scale must keep this much of the fit

// Runs the colour and filter stage on picture p; false leaves the frame unchanged.
bool run_filter_stage(PresentState* ps, const ComposeInput* in, const PictureView& p, int factor,
                      ComposedFrame* frame) {
    ScreenFilter* sf = &ps->filter;
    // Preparation has to succeed before any row runs, since both branches below work from what it
    // stored in sf.
    if (!filter_prepare(sf, p.pixels, p.width, p.height, p.stride, in->filter, in->colors, factor)) {
        return false;
    }
    if (ps->row_runner) {
        ps->row_runner(ps->row_runner_user, sf);
    } else {
        filter_rows(sf, 0, sf->height);
    }
    frame->pixels = sf->output;
    frame->width = filter_output_width(sf);
    frame->height = filter_output_height(sf);
    // The filter's output is packed without padding, so the picture's own stride no longer
    // applies.
    frame->stride = frame->width;
    return true;
}

// Crisp-even: the frame's pixels repeated factor times each way, for the painter's smooth stretch
// to bring down to the shown size. False (the frame as it was) when the buffer cannot be had.
bool enlarge_whole(PresentState* ps, int factor, ComposedFrame* frame) {
    if (factor <= 1 || !frame->pixels) return false;
    const int32_t w = frame->width * factor;
    const int32_t h = frame->height * factor;
    const int64_t pixels = int64_t{w} * h;
    if (pixels > ps->enlarged_capacity) {
        // The new buffer is obtained before the old one is released, so a failure leaves buffer
        // and capacity matching. Nothing is copied across because the loops below write every
        // pixel.
        uint32_t* grown =
            static_cast<uint32_t*>(present_alloc(static_cast<size_t>(pixels) * sizeof(uint32_t)));
        if (!grown) return false;
        present_release(ps->enlarged);
        ps->enlarged = grown;
        ps->enlarged_capacity = pixels;
    }
    for (int32_t y = 0; y < frame->height; y++) {
        const uint32_t* src = frame->pixels + static_cast<ptrdiff_t>(y) * frame->stride;
        // Source row y starts at output row y * factor. With factor 3 and w = 480, row 2 starts at
        // pixel 2 * 3 * 480 = 2880. Only this first row is expanded pixel by pixel; the other
        // factor - 1 are copies of it.
        uint32_t* row = ps->enlarged + static_cast<ptrdiff_t>(y) * factor * w;
        uint32_t* out = row;
        for (int32_t x = 0; x < frame->width; x++) {
            for (int i = 0; i < factor; i++) *out++ = src[x];
        }
        for (int i = 1; i < factor; i++)
            std::memcpy(row + static_cast<ptrdiff_t>(i) * w, row, sizeof(uint32_t) * w);
    }
    frame->pixels = ps->enlarged;
    frame->width = w;
    frame->height = h;
    frame->stride = w;
    return true;
}

// The whole factor at or above the scale from a picture of `height` rows to `shown` rows.
int factor_above(int height, int shown) { return std::min((height - 1 + shown) / height, kFilterMaxFactor); }

// With crisp-even scaling and no screen filter (which enlarges by itself), the picture is enlarged
// and then stretched smoothly.
void finish_crisp_even(PresentState* ps, const ComposeInput* in, ComposedFrame* frame) {
    if (in->smooth != kScalingCrispEven || in->filter != kFilterNone || frame->height <= 0) return;
    // The result can be ignored because a failed enlargement leaves the frame drawable. For 144
    // rows shown at 500 the factor is (143 + 500) / 144 = 4, giving 576 rows to average down.
    enlarge_whole(ps, factor_above(frame->height, frame->dest_h), frame);
    // Compares the size actually reached, so it also holds when the factor was 1 or the
    // enlargement failed.
    frame->smooth_stretch = frame->width != frame->dest_w || frame->height != frame->dest_h;
}

// Borrows the picture's pixels without copying, and leaves the destination rectangle and stretch
// flag alone.
void show_picture(ComposedFrame* frame, const PictureView& p) {
    frame->pixels = p.pixels;
    frame->width = p.width;
    frame->height = p.height;
    frame->stride = p.stride;
}

ComposedFrame compose_table(PresentState* ps, const ComposeInput* in, int cw, int ch) {
    ComposedFrame frame{};
    PictureView p = in->picture;
    if (!p.pixels || p.width <= 0 || p.height <= 0) return frame;

    Deflicker* d = &ps->deflicker;
    // Must be read before the calls below, which store the new size in the Deflicker.
    const bool same_size = d->width == p.width && d->height == p.height;
    const PictureView& r = in->real_picture;
    // A real picture of another size cannot share a history with the shown one, so that case takes
    // the plain branch.
    if (in->ahead > 0 && r.pixels && r.width == p.width && r.height == p.height) {
        // A repaint must not push the same frame again: a duplicate in the history would shift the
        // alternation that marks a blink.
        const bool real_new =
            in->real_serial != ps->deflicker_real_serial || !ps->deflicker_real_taken || !same_size;
        if (real_new) {
            ps->deflicker_real_taken = deflicker_push(d, r.pixels, r.width, r.height, r.stride);
            ps->deflicker_real_serial = in->real_serial;
        }
        // A push forces a new peek, because the history has changed and the push may have replaced
        // the output buffer.
        if (real_new || in->picture_serial != ps->deflicker_serial || !ps->deflicker_result) {
            ps->deflicker_result = deflicker_peek(d, p.pixels, p.width, p.height, p.stride, in->ahead);
            ps->deflicker_serial = in->picture_serial;
        }
    } else if (in->picture_serial != ps->deflicker_serial || !ps->deflicker_result || !same_size) {
        ps->deflicker_result = deflicker_apply(d, p.pixels, p.width, p.height, p.stride);
        ps->deflicker_serial = in->picture_serial;
        // The shown picture is the game's own here, so it is recorded as taken; look-ahead
        // starting at this serial will not push it twice.
        ps->deflicker_real_serial = in->picture_serial;
        ps->deflicker_real_taken = ps->deflicker_result != nullptr;
    }
    // Without de-flicker buffers the raw picture is shown, and the null result makes the next
    // paint try again.
    if (ps->deflicker_result) {
        p.pixels = ps->deflicker_result;
        p.stride = p.width;
    }

    // The largest scale at which both sides fit. A 160x144 picture in a 1000x500 client gives
    // min(6.25, 3.47) = 3.47, so k = 3 and the sharp size is 480x432 at (260, 34).
    const double m = std::min(static_cast<double>(cw) / p.width, static_cast<double>(ch) / p.height);
    const int k = static_cast<int>(m);
    if (!in->smooth && k >= 1 && k >= kWholeScaleShare * m) {
        frame.dest_w = k * p.width;
        frame.dest_h = k * p.height;
    } else {
        // Too far from a whole-number fit: fill the window by the fractional scale.
        frame.dest_w = static_cast<int32_t>(p.width * m);
        frame.dest_h = static_cast<int32_t>(p.height * m);
    }
    frame.dest_x = (cw - frame.dest_w) / 2;
    frame.dest_y = (ch - frame.dest_h) / 2;
    frame.smooth_stretch = in->smooth && frame.dest_w != k * p.width;

    int factor = 1;
    if (in->filter != kFilterNone) {
        // The filter works at about the shown size: the ceiling of the vertical scale.
        factor = factor_above(p.height, frame.dest_h);
    } else if (in->colors == kColorsOriginal) {
        show_picture(&frame, p);
        finish_crisp_even(ps, in, &frame);
        return frame;
    }
    // A colours-only pass keeps factor 1 and so leaves the enlarging to the stretch.
    if (!run_filter_stage(ps, in, p, factor, &frame)) {
        show_picture(&frame, p);
        finish_crisp_even(ps, in, &frame);
        return frame;
    }
    if (in->filter != kFilterNone) {
        // The filter's output has its own size, so the flag set from the picture's scale is
        // decided again.
        frame.smooth_stretch = frame.width != frame.dest_w || frame.height != frame.dest_h;
    }
    finish_crisp_even(ps, in, &frame);
    return frame;
}

// The canvas covers the client area from its top-left corner, at the layout's scale.
ComposedFrame compose_handheld(PresentState* ps, const ComposeInput* in, int cw, int ch) {
    HandheldLayout* l = in->scene.layout;
    if (!l || !in->skin || !in->game) return ComposedFrame{};
    // layout_set_window drops the layout's cache, so it is called only when the client size really
    // changes.
    if (cw != ps->handheld_client_w || ch != ps->handheld_client_h) {
        ps->handheld_client_w = cw;
        ps->handheld_client_h = ch;
        layout_set_window(l, cw, ch);
    }
    const HandheldCanvas canvas = handheld_compose(in->skin, in->game, &in->scene);
    if (!canvas.pixels) return ComposedFrame{};
    if (canvas.pixels != in->skin->output) {
        // Without its canvases the handheld shows the game picture as the table view would.
        ComposeInput plain = *in;
        plain.picture = PictureView{canvas.pixels, canvas.width, canvas.height, canvas.stride};
        // The copied picture_serial still tells a new frame from a repaint, and 0 makes this
        // picture itself enter the de-flicker history.
        plain.ahead = 0;
        return compose_table(ps, &plain, cw, ch);
    }
    ComposedFrame frame{};
    const float s = l->canvas_scale;
    frame.dest_w = static_cast<int32_t>(std::lround(canvas.width * static_cast<double>(s)));
    frame.dest_h = static_cast<int32_t>(std::lround(canvas.height * static_cast<double>(s)));
    const PictureView p{canvas.pixels, canvas.width, canvas.height, canvas.stride};
    int factor = 1;
    if (in->filter != kFilterNone) {
        // The 0.01 slack keeps a scale of 3.005 at factor 3, while 3.2 goes up to 4. A tiny scale
        // could round to 0, hence the lower bound of 1.
        factor = std::min(static_cast<int>(std::ceil(s - 0.01f)), kFilterMaxFactor);
        factor = std::max(factor, 1);
    } else if (in->colors == kColorsOriginal) {
        show_picture(&frame, p);
        finish_crisp_even(ps, in, &frame);
        return frame;
    }
    if (!run_filter_stage(ps, in, p, factor, &frame)) {
        show_picture(&frame, p);
        finish_crisp_even(ps, in, &frame);
        return frame;
    }
    // A colours-only pass keeps the stretch unsmoothed unless crisp-even sets the flag below.
    frame.smooth_stretch = in->filter != kFilterNone;
    finish_crisp_even(ps, in, &frame);
    return frame;
}

}  // namespace

ComposedFrame compose_frame(PresentState* ps, const ComposeInput* in, int client_width, int client_height) {
    if (!in->has_game || client_width <= 0 || client_height <= 0) return ComposedFrame{};
    if (in->handheld) return compose_handheld(ps, in, client_width, client_height);
    return compose_table(ps, in, client_width, client_height);
}

// Clearing these two markers makes the next compose_table call compute a result, and push the real
// picture under look-ahead, even if the serials match.
void present_drop_deflicker(PresentState* ps) {
    ps->deflicker_result = nullptr;
    ps->deflicker_real_taken = false;
}

int64_t present_parallel_rows(void* user, ScreenFilter* sf) {
    (void)user;
    return filter_run_parallel(sf);
}

void present_free(PresentState* ps) {
    deflicker_free(&ps->deflicker);
    filter_free(&ps->filter);
    present_release(ps->enlarged);
    ps->enlarged = nullptr;
    ps->enlarged_capacity = 0;
    // This pointed into the de-flicker output released above, so it must not outlive it.
    ps->deflicker_result = nullptr;
    ps->deflicker_real_taken = false;
}
