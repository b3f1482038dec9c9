// The setlist views rebuild their progress on every rendering of the live card and the editor; these
// measure that at the show's largest setlist, and the pasted-list parser on a list of the same size and on
// texts far larger than any setlist (a pasted or imported file is read whole).

#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"
#include "OrvantaMac/SetlistCore/SetlistLive.hpp"
#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using namespace ov;

constexpr int kItems = 300;

// 300 items, every tenth a divider, with durations and two column values; half of the songs played.
struct LargeSetlist {
    std::vector<SetlistItem> items;
    std::vector<SetlistField> fields{{"field-KEY00000", "Key"}, {"field-WHO00000", "Who opens"}};
    SetlistLiveState state;

    LargeSetlist() {
        for (int i = 0; i < kItems; ++i) {
            SetlistItem item;
            char id[16];
            std::snprintf(id, sizeof id, "song-%08X", 0x1000 + i);
            item.id = id;
            item.title = "שיר מספר " + std::to_string(i);
            if (i % 10 == 9) {
                item.divider = true;
            } else {
                item.durationSec = 180 + i % 60;
                item.values = {{{"field-KEY00000", "C"}, {"field-WHO00000", "תופים"}}};
            }
            items.push_back(std::move(item));
        }
        for (int i = 0; i < kItems / 2; ++i)
            (i % 7 == 0 ? state.skippedItemIds : state.doneItemIds).push_back(items[i].id);
        state.currentItemId = items[kItems / 2].id;
    }
};

void BM_SetlistProgress300(benchmark::State& st) {
    const LargeSetlist list;
    const SystemTime now = std::chrono::system_clock::now();
    for (auto _ : st) {
        SetlistProgress progress(list.items, list.fields, list.state, SetlistAdvanceMode::sequential, now);
        benchmark::DoNotOptimize(progress.next);
    }
}
BENCHMARK(BM_SetlistProgress300);

// One rendering of the live card: the progress and what it derives from it.
void BM_SetlistLiveCardValues300(benchmark::State& st) {
    const LargeSetlist list;
    const SystemTime now = std::chrono::system_clock::now();
    for (auto _ : st) {
        SetlistProgress progress(list.items, list.fields, list.state, SetlistAdvanceMode::sequential, now);
        auto rows = numberedItems(progress.items);
        auto window = listWindow(progress.items, progress.state, false);
        auto plan = goPlan(progress);
        benchmark::DoNotOptimize(rows);
        benchmark::DoNotOptimize(window);
        benchmark::DoNotOptimize(plan);
        benchmark::DoNotOptimize(doneCount(progress));
    }
}
BENCHMARK(BM_SetlistLiveCardValues300);

void BM_SetlistParsePasted300(benchmark::State& st) {
    std::string text;
    for (int i = 1; i <= kItems; ++i)
        text += i % 10 == 0 ? "---- הפסקה ----\n"
                            : std::to_string(i) + ". שיר מספר " + std::to_string(i) + " 3:45\n";
    for (auto _ : st) {
        auto items = SetlistFormat::parsePastedList(text);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_SetlistParsePasted300);

// A paste far beyond any real setlist (the file import takes up to 8 MiB of text): the time per line must
// stay flat as the list grows, since every new id is checked against the ids made so far.
void BM_SetlistParsePastedLines(benchmark::State& st) {
    const auto lines = static_cast<int>(st.range(0));
    std::string text;
    for (int i = 1; i <= lines; ++i)
        text += i % 10 == 0 ? "-- Break\n" : "Song " + std::to_string(i) + " 3:45\n";
    for (auto _ : st) {
        auto items = SetlistFormat::parsePastedList(text);
        benchmark::DoNotOptimize(items);
    }
    st.SetItemsProcessed(st.iterations() * lines);
    st.SetComplexityN(lines);
}
BENCHMARK(BM_SetlistParsePastedLines)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// One line with a long run of blanks inside it, with and without a trailing duration: the time must grow
// with the line's length, not with its square.
void BM_SetlistParsePastedLongBlankRun(benchmark::State& st) {
    const auto blanks = static_cast<std::size_t>(st.range(0));
    // Built in place, without temporary strings (which GCC 12 misreads as overlapping copies in Release).
    std::string plain(blanks + 2, ' ');
    plain.front() = 'a';
    plain.back() = 'b';
    std::string timed = plain;
    timed.append(blanks, ' ').append("3:45");
    for (auto _ : st) {
        benchmark::DoNotOptimize(SetlistFormat::parsePastedList(plain));
        benchmark::DoNotOptimize(SetlistFormat::parsePastedList(timed));
    }
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(plain.size() + timed.size()));
    st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_SetlistParsePastedLongBlankRun)
    ->RangeMultiplier(4)
    ->Range(2000, 128000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
