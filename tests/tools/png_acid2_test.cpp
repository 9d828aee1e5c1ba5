// cgb-acid2 on the bare machine: the picture must equal the reference image, each channel
// compared after a right shift by 3.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/ppu.h"
#include "machine/run.h"
#include "tests/support/manifest.h"
#include "tools/corvane-cli/png_io.h"
#include "tools/corvane-cli/testrom.h"

namespace {

// Runs the test ROM frame by frame until a finished picture equals the reference or the manifest's
// frame limit is used up. The manifest entry supplies the ROM, the reference image and that limit.
// The result of compare() serves both as the stop condition and as the failure report. Missing PNG
// support or a missing manifest skips the test; problems after that fail it.
struct Mismatch {
    int count;
    int first_x, first_y;
};

// Rows of the view are stride pixels apart, while those of the reference follow each other without
// a gap.
Mismatch compare(const PictureView& view, const uint32_t* reference, int width, int height) {
    Mismatch r{0, -1, -1};
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // The shift moves low bits of one channel into the next, and the mask clears them
            // along with the top byte: 0xFF0000 becomes 0x1FE000, then 0x1F0000.
            const uint32_t a = (view.pixels[y * view.stride + x] >> 3) & 0x1F1F1F;
            const uint32_t b = (reference[y * width + x] >> 3) & 0x1F1F1F;
            if (a == b) continue;
            if (r.count++ == 0) r.first_x = x, r.first_y = y;
        }
    }
    return r;
}

TEST(PngAcid2, PictureMatchesTheReference) {
    if (!have_png_support()) GTEST_SKIP() << "PNG support is not built in";
    const std::string dir = testrom_dir();
    std::vector<ManifestEntry> entries;
    std::string error;
    if (!read_manifest(dir + "/MANIFEST.tsv", &entries, &error)) {
        GTEST_SKIP() << "the shared test ROMs are not available: " << error;
    }
    const ManifestEntry* entry = nullptr;
    for (const ManifestEntry& e : entries) {
        // The length is tested first because size() - 13 would wrap around for a shorter path. If
        // several entries match, the last one is used.
        if (e.path.size() >= 13 && e.path.compare(e.path.size() - 13, 13, "cgb-acid2.gbc") == 0) entry = &e;
    }
    ASSERT_NE(entry, nullptr) << "cgb-acid2 is not in the manifest";
    ASSERT_EQ(entry->how_to_judge.rfind("screenshot:", 0), 0u) << entry->how_to_judge;
    // Skips the 11 characters of "screenshot:".
    const std::string reference_path = dir + "/" + entry->how_to_judge.substr(11);

    std::ifstream file(dir + "/" + entry->path, std::ios::binary);
    ASSERT_TRUE(file) << "cannot open " << entry->path;
    const std::vector<uint8_t> rom{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

    uint32_t* reference = nullptr;
    int width = 0, height = 0;
    char message[256];
    ASSERT_TRUE(read_png_file(reference_path.c_str(), kReferenceMaxWidth, kReferenceMaxHeight, &reference,
                              &width, &height, message, sizeof message))
        << message;
    // Takes over the pixels before the next assertions, which leave the function at once when they
    // fail.
    std::unique_ptr<uint32_t, void (*)(uint32_t*)> owned(reference, free_png_pixels);
    ASSERT_EQ(width, 160);
    ASSERT_EQ(height, 144);

    auto m = std::make_unique<Machine>();
    ASSERT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0);
    // A count of -1 means nothing compared yet. It is not 0, so a run without one finished picture
    // fails.
    Mismatch last{-1, -1, -1};
    int frame = 0;
    while (frame < entry->max_frames) {
        run_frame(m.get());
        frame++;
        // An unfinished frame still counts towards the limit, but its picture is not judged.
        if (!m->frame_complete) continue;
        last = compare(ppu_picture(m.get()), reference, width, height);
        if (last.count == 0) break;
    }
    if (last.count != 0) {
        const std::string out = ::testing::TempDir() + "cgb-acid2-actual.png";
        const PictureView view = ppu_picture(m.get());
        write_png_file(out.c_str(), view.pixels, view.width, view.height, view.stride, message,
                       sizeof message);
        ADD_FAILURE() << last.count << " pixels differ after " << frame << " frames, the first at ("
                      << last.first_x << ", " << last.first_y << "); the picture is in " << out;
    }
}

}  // namespace
