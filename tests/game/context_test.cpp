// game_open's identification, refusals and set-up, and game_close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/context.h"
#include "game/profiles.h"
#include "game/sha1.h"
#include "tests/support/rom_builder.h"

namespace {

// Checks how a GameContext is opened, refused and closed. new_context allocates a record, can fill
// it with garbage and hands it to a pointer whose deleter runs game_close before freeing the
// memory. Tests of the set-up path give game_open_with_profile a profile whose digest profile_for
// took from the same synthetic image, so the image is recognised; the unknown image goes through
// game_open instead. The context points at the caller's image and profile, so both must outlive
// it. The count of class maps belongs to the process rather than to a context, which is why tests
// compare two readings of it.
struct CloseAndFree {
    void operator()(GameContext* ctx) const {
        game_close(ctx);
        std::free(ctx);
    }
};
using ContextPtr = std::unique_ptr<GameContext, CloseAndFree>;

// The record is far too large for the stack; fill lets a test prove that open zeroes it.
ContextPtr new_context(uint8_t fill = 0) {
    // calloc pairs with the free in the deleter; no constructor runs on the record.
    GameContext* ctx = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
    if (fill != 0) std::memset(static_cast<void*>(ctx), fill, sizeof(GameContext));
    // The fill also overwrites the pointers, and the deleter closes the context even if a test
    // stops before opening it, so these five must be null again.
    ctx->hook_snapshot = ctx->live_snapshot = ctx->call_snapshot = ctx->setup_snapshot = nullptr;
    ctx->published_picture = nullptr;
    return ContextPtr(ctx);
}

bool has_no_buffers(const GameContext* ctx) {
    return !ctx->hook_snapshot && !ctx->live_snapshot && !ctx->call_snapshot && !ctx->setup_snapshot &&
           !ctx->published_picture;
}

// The US profile with the digest of the given synthetic image.
GameProfile profile_for(const std::vector<uint8_t>& rom) {
    // Works on a copy, so the shared profile table keeps its own digest.
    GameProfile p = kGameProfiles[0];
    sha1_text(rom.data(), rom.size(), p.sha1);
    return p;
}

TEST(GameOpen, RefusesAnUnknownImageNamingBothEditions) {
    const std::vector<uint8_t> rom = make_rom(4);
    // 40 hex digits and the terminator.
    char digest[41];
    sha1_text(rom.data(), rom.size(), digest);
    // With 0x5A in the record, the null profile and the two markers checked below can only come
    // from the refused open itself.
    ContextPtr ctx = new_context(0x5A);

    EXPECT_EQ(game_open(ctx.get(), rom.data(), rom.size(), 48000), -1);
    // Tenvale 1.6's digest is not known yet: the edition is named without the placeholder.
    const std::string expected = std::string("ROM not recognised (SHA-1 ") + digest +
                                 "): Quillon Pinball, US version (SHA-1 "
                                 "9402014d14969432142abfde728c6f1a10ee4dac) is expected. Quillon Pinball "
                                 "Tenvale 1.6: not recognisable by this build.";
    EXPECT_EQ(std::string(ctx->error_text), expected);
    EXPECT_EQ(std::string(ctx->error_text).find("0000000000"), std::string::npos);
    EXPECT_EQ(ctx->profile, nullptr);
    EXPECT_TRUE(has_no_buffers(ctx.get()));
    EXPECT_EQ(ctx->machine.rom, nullptr) << "no Machine is built for an unknown image";
    EXPECT_EQ(ctx->watch_seen_half, -1);
    EXPECT_EQ(ctx->sprite_stage, 0xFFFF);

    // Closing must also work after a refused open; the deleter then closes once more.
    game_close(ctx.get());
    EXPECT_TRUE(has_no_buffers(ctx.get()));
}

TEST(GameOpen, SetUpFromATestProfile) {
    // Locals are destroyed in reverse order: rom and profile are declared before ctx because the
    // context keeps pointers to both.
    const std::vector<uint8_t> rom = make_rom(8);
    const GameProfile profile = profile_for(rom);
    ContextPtr ctx = new_context(0xA5);  // open must not rely on the caller's zeroing

    ASSERT_EQ(game_open_with_profile(ctx.get(), &profile, rom.data(), rom.size(), 48000), 0)
        << ctx->error_text;
    EXPECT_EQ(ctx->profile, &profile);
    EXPECT_EQ(std::memcmp(ctx->persist.marker, "4KZG", 4), 0);
    EXPECT_EQ(ctx->error_text[0], '\0');
    EXPECT_NE(ctx->hook_snapshot, nullptr);
    EXPECT_NE(ctx->live_snapshot, nullptr);
    EXPECT_NE(ctx->call_snapshot, nullptr);
    EXPECT_NE(ctx->setup_snapshot, nullptr);
    EXPECT_NE(ctx->published_picture, nullptr);

    // The Machine was loaded from the caller's image, not a copy.
    EXPECT_EQ(ctx->machine.rom, rom.data());
    EXPECT_EQ(ctx->machine.rom_size, rom.size());
    // 0x0100 is the cartridge's entry point, where the boot ROM hands over.
    EXPECT_EQ(ctx->machine.s.pc, 0x0100);

    // Zeroed except for the two "none" markers.
    EXPECT_EQ(ctx->watch_seen_half, -1);
    EXPECT_EQ(ctx->sprite_stage, 0xFFFF);
    EXPECT_EQ(ctx->persist.whole_active, 0);
    EXPECT_EQ(ctx->persist.frame_number, 0);
    EXPECT_EQ(ctx->narrow_table | ctx->speed_boost | ctx->run_ahead_enabled | ctx->picture_hold, 0);
    EXPECT_EQ(ctx->wait_sp, 0);
    EXPECT_EQ(ctx->slice_budget, nullptr);
    EXPECT_EQ(ctx->replay_count, 0);
    EXPECT_EQ(ctx->published_count, 0);
    // High indices are sampled, so clearing that covers just the start of these arrays would leave
    // 0xA5 here.
    EXPECT_EQ(ctx->effect_stamps[255], 0);
    EXPECT_EQ(ctx->watch_seen[63], 0);

    // The class map was requested by the open: asking again builds nothing.
    const int32_t built = wram_class_maps_built();
    wram_class_map(&profile);
    EXPECT_EQ(wram_class_maps_built(), built);
}

TEST(GameOpen, RefusesBadSizesThroughTheSetUpPath) {
    // 16384 is a whole bank but too small, 16484 is no multiple of a bank, and 32769 and 49151 lie
    // one byte beside two and three banks.
    const size_t sizes[] = {0, 0x150, 16384, 32768 - 16384 + 100, 32768 + 1, 49152 - 1};
    for (size_t size : sizes) {
        std::vector<uint8_t> rom = make_rom(4);
        rom.resize(size);
        // The digest is taken after the resize, so it matches and the size is what gets the image
        // refused.
        const GameProfile profile = profile_for(rom);
        ContextPtr ctx = new_context();
        EXPECT_EQ(game_open_with_profile(ctx.get(), &profile, rom.data(), rom.size(), 48000), -1) << size;
        EXPECT_STREQ(ctx->error_text, "ROM invalide") << size;
        game_close(ctx.get());
        EXPECT_TRUE(has_no_buffers(ctx.get())) << size;
    }
}

TEST(GameClose, FreesBuffersAndDropsThePictureHold) {
    const std::vector<uint8_t> rom = make_rom(2);
    const GameProfile profile = profile_for(rom);
    ContextPtr ctx = new_context();
    ASSERT_EQ(game_open_with_profile(ctx.get(), &profile, rom.data(), rom.size(), 48000), 0);
    // Set by hand so that the reset in game_close can be seen.
    ctx->picture_hold = 1;

    game_close(ctx.get());
    EXPECT_TRUE(has_no_buffers(ctx.get()));
    EXPECT_EQ(ctx->picture_hold, 0);
    game_close(ctx.get());  // closing twice is harmless
    EXPECT_TRUE(has_no_buffers(ctx.get()));
}

TEST(GameOpen, ASecondContextReusesTheClassMap) {
    const std::vector<uint8_t> rom = make_rom(2);
    const GameProfile profile = profile_for(rom);
    ContextPtr first = new_context();
    ContextPtr second = new_context();
    ASSERT_EQ(game_open_with_profile(first.get(), &profile, rom.data(), rom.size(), 48000), 0);
    // Read between the two opens: the second must neither raise the count nor lead to another map.
    const uint8_t* map = wram_class_map(&profile);
    const int32_t built = wram_class_maps_built();
    ASSERT_EQ(game_open_with_profile(second.get(), &profile, rom.data(), rom.size(), 48000), 0);
    EXPECT_EQ(wram_class_maps_built(), built);
    EXPECT_EQ(wram_class_map(second->profile), map);
}

}  // namespace
