// Lazy saves of the banked RAM for the sandbox: only the regions that become writable are copied.
#include <cstddef>
#include <cstring>

#include "machine/machine.h"

namespace {

// These are byte offsets into MachineSnapshot, and a journal buffer uses the same layout, so one
// offset serves both the live state and the saved copy.
constexpr size_t kWramAt = offsetof(MachineSnapshot, wram);
constexpr size_t kCartRamAt = offsetof(MachineSnapshot, cart_ram);
constexpr size_t kBankSize = sizeof(MachineSnapshot::wram[0]);
static_assert(kBankSize == 4096 && sizeof(MachineSnapshot::wram) == 8 * kBankSize);
constexpr size_t kSetsAt = offsetof(MachineSnapshot, sets);
constexpr size_t kVramBankSize = sizeof(VideoSet::vram[0]);
static_assert(offsetof(VideoSet, vram) == 0 && kVramBankSize == 8192);
// Bits 0-7 are the WRAM banks, bit 8 is the cartridge RAM and bits 9-12 are two VRAM banks in each
// of two video sets.
constexpr int kRegions = 13;

void copy_regions(Machine* m, RamJournal& j, uint16_t regions) {
    // A region already saved is skipped: the live bytes may have changed since, and a second copy
    // would overwrite the contents the journal is keeping.
    const uint16_t need = static_cast<uint16_t>(regions & ~j.saved & kJournalAll);
    if (need == 0) return;
    const uint8_t* live = reinterpret_cast<const uint8_t*>(&m->s);
    for (int bit = 0; bit < kRegions; bit++) {
        if (!(need & (1u << bit))) continue;
        const size_t at = ram_region_at(bit);
        std::memcpy(j.buffer + at, live + at, ram_region_size(m, bit));
    }
    j.saved = static_cast<uint16_t>(j.saved | need);
}

// The journal on buffer, or -1.
int journal_index(const Machine* m, const uint8_t* buffer) {
    for (int i = 0; i < m->ram_journal_count; i++) {
        if (m->ram_journals[i].buffer == buffer) return i;
    }
    return -1;
}

}  // namespace

size_t ram_region_at(int bit) {
    if (bit < 8) return kWramAt + static_cast<size_t>(bit) * kBankSize;
    if (bit == 8) return kCartRamAt;
    const int v = bit - 9;
    // Bit 12 gives v = 3: set 1, bank 1, so one VideoSet plus 8192 bytes past kSetsAt.
    return kSetsAt + static_cast<size_t>(v >> 1) * sizeof(VideoSet) +
           static_cast<size_t>(v & 1) * kVramBankSize;
}

size_t ram_region_size(const Machine* m, int bit) {
    if (bit < 8) return kBankSize;
    if (bit > 8) return kVramBankSize;
    return m->s.cart_ram_size < kCartRamMax ? m->s.cart_ram_size : kCartRamMax;
}

uint16_t ram_reachable(const Machine* m) {
    const MachineSnapshot& s = m->s;
    // WRAM banks 0 and 1 are included whatever wram_bank holds; a value of 0 just sets bit 0
    // again.
    uint32_t r = 0x03u | (1u << (s.wram_bank & 7)) | journal_vram_bit(0, s.vbk) | journal_vram_bit(1, s.vbk);
    if (s.ram_enable == 1 && s.cart_ram_size != 0) r |= kJournalCartRam;
    // The page tables may still point where the banks were mapped when they were built.
    const Bus& bus = m->bus;
    if (bus.cache_owner == m) {
        const int vbk = static_cast<int>((bus.cache_key >> 41) & 1);
        // The banks in the cache key are added to the current ones, not swapped for them, since
        // writes could land in either.
        r |= (1u << ((bus.cache_key >> 6) & 7)) | journal_vram_bit(0, vbk) | journal_vram_bit(1, vbk);
    }
    return static_cast<uint16_t>(r);
}

// Opening a buffer that already has a journal restarts it with fresh copies; false means a new
// buffer found the table full. The pointer is kept, so the buffer must outlive the journal.
bool ram_journal_open(Machine* m, uint8_t* buffer) {
    const int found = journal_index(m, buffer);
    RamJournal* j = found >= 0 ? &m->ram_journals[found] : nullptr;
    if (j == nullptr) {
        if (m->ram_journal_count >= kMaxRamJournals) return false;
        j = &m->ram_journals[m->ram_journal_count++];
        j->buffer = buffer;
    }
    j->saved = 0;
    copy_regions(m, *j, ram_reachable(m));
    return true;
}

void ram_journal_forget(Machine* m, const uint8_t* buffer) {
    const int i = journal_index(m, buffer);
    // The last entry fills the gap, so indices and pointers into the table do not survive this
    // call.
    if (i >= 0) m->ram_journals[i] = m->ram_journals[--m->ram_journal_count];
}

void ram_journal_close_all(Machine* m) { m->ram_journal_count = 0; }

bool ram_journal_is_open(const Machine* m, const uint8_t* buffer) { return journal_index(m, buffer) >= 0; }

uint16_t ram_journal_saved(const Machine* m, const uint8_t* buffer) {
    const int i = journal_index(m, buffer);
    // A buffer without a journal counts as fully saved.
    return i >= 0 ? m->ram_journals[i].saved : kJournalAll;
}

// Must run before the first write to a newly mapped bank, because the copy is taken from live
// memory.
void ram_journal_reach(Machine* m) {
    if (m->ram_journal_count > 0) ram_journal_save(m, ram_reachable(m));
}

// Each journal has its own saved mask, so one may copy a region that another skips.
void ram_journal_save(Machine* m, uint16_t regions) {
    for (int i = 0; i < m->ram_journal_count; i++) copy_regions(m, m->ram_journals[i], regions);
}
