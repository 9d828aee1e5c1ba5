#include "present/slot_overlay.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kBack = 0x203040;

struct Frame {
    std::vector<uint32_t> pixels;
    ComposedFrame frame{};
    // A frame of w by h pixels in a wider buffer, as composition may hand it.
    Frame(int32_t w, int32_t h, int32_t stride) : pixels(static_cast<size_t>(stride * h), kBack) {
        frame.pixels = pixels.data();
        frame.width = w;
        frame.height = h;
        frame.stride = stride;
        frame.dest_w = w * 3;
        frame.dest_h = h * 3;
    }
};

uint32_t at(const ComposedFrame& f, int32_t x, int32_t y) { return f.pixels[y * f.stride + x]; }

// A picture whose left half is red and right half blue.
std::vector<uint32_t> halves(int32_t w, int32_t h) {
    std::vector<uint32_t> p(static_cast<size_t>(w * h));
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) p[static_cast<size_t>(y * w + x)] = x < w / 2 ? 0xFF0000u : 0x0000FFu;
    }
    return p;
}

TEST(SlotOverlay, PictureGoesSmallIntoTheTopRightCornerOfACopy) {
    Frame f(192, 290, 256);
    const std::vector<uint32_t> picture = halves(192, 290);
    OverlayBuffer buffer{};
    const SlotOverlay o{picture.data(), 192, 290, 192, {"SLOT 3", "2027-01-01", "00:15"}};
    const ComposedFrame shown = draw_slot_overlay(&buffer, f.frame, o);
    const OverlayPlace p = overlay_place(o, 192, 290);

    ASSERT_NE(shown.pixels, f.frame.pixels) << "the composed frame is not drawn on";
    EXPECT_EQ(shown.width, 192);
    EXPECT_EQ(shown.dest_w, f.frame.dest_w);
    for (uint32_t v : f.pixels) ASSERT_EQ(v, kBack);
    EXPECT_EQ(p.thumb_w, 48);
    EXPECT_EQ(p.thumb_h, 72);  // the picture's shape kept
    EXPECT_EQ(p.box_x + p.box_w, 190);
    EXPECT_EQ(p.box_y, 2);
    // Scaled down, its halves where they were.
    EXPECT_EQ(at(shown, p.thumb_x + 1, p.thumb_y + 1), 0xFF0000u);
    EXPECT_EQ(at(shown, p.thumb_x + p.thumb_w - 2, p.thumb_y + p.thumb_h - 2), 0x0000FFu);
    // The text above it, white on the box.
    int32_t white = 0;
    for (int32_t y = p.box_y; y < p.thumb_y; y++) {
        for (int32_t x = p.box_x; x < p.box_x + p.box_w; x++) white += at(shown, x, y) == 0xFFFFFFu;
    }
    EXPECT_GT(white, 40);
    // Everything outside the box as composed.
    for (int32_t y = 0; y < 290; y++) {
        for (int32_t x = 0; x < 192; x++) {
            const bool inside =
                x >= p.box_x && x < p.box_x + p.box_w && y >= p.box_y && y < p.box_y + p.box_h;
            if (!inside) {
                ASSERT_EQ(at(shown, x, y), kBack) << x << "," << y;
            }
        }
    }
    overlay_free(&buffer);
}

TEST(SlotOverlay, EmptySlotShowsItsTextAloneAndLargeFramesLargerText) {
    OverlayBuffer buffer{};
    const SlotOverlay empty{nullptr, 0, 0, 0, {"SLOT 2", "EMPTY", nullptr}};
    Frame small(160, 144, 160);
    const OverlayPlace p = overlay_place(empty, 160, 144);
    EXPECT_EQ(p.thumb_w, 0);
    EXPECT_EQ(p.box_h, 2 * 9 - 2 + 4);  // two lines and the margins
    const ComposedFrame shown = draw_slot_overlay(&buffer, small.frame, empty);
    EXPECT_NE(at(shown, p.box_x + 1, p.box_y + 1), kBack);

    // A filtered or handheld frame four times as wide gets text four times as large.
    const OverlayPlace big = overlay_place(empty, 768, 1160);
    EXPECT_EQ(big.scale, 4);
    EXPECT_EQ(big.box_h, 4 * p.box_h);
    // The buffer grows for it and is kept.
    Frame large(768, 1160, 768);
    draw_slot_overlay(&buffer, large.frame, empty);
    EXPECT_GE(buffer.capacity, 768 * 1160);
    const uint32_t* kept = buffer.pixels;
    draw_slot_overlay(&buffer, small.frame, empty);
    EXPECT_EQ(buffer.pixels, kept);
    overlay_free(&buffer);

    // Nothing to draw on: the frame as it is.
    const ComposedFrame none{};
    EXPECT_EQ(draw_slot_overlay(&buffer, none, empty).pixels, nullptr);
    EXPECT_EQ(buffer.pixels, nullptr);
}

}  // namespace
