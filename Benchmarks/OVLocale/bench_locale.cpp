// Text lookup cost against a plain hash map holding the same texts, and the one-time catalog build.

#include "OVLocale/Catalogs.hpp"
#include "OVLocale/L10n.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace ov;

// Every key of the catalogs, walked in a scrambled order so that lookups do not hit one cache line.
const std::vector<std::string>& keys() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (const CatalogEntry& entry : CatalogEN::table())
            out.emplace_back(entry.key);
        for (std::size_t i = 0, j = 0; i < out.size(); ++i, j = (j + 7919) % out.size())
            std::swap(out[i], out[j]);
        return out;
    }();
    return all;
}

void lookup(benchmark::State& state, AppLocale locale) {
    L10n::setCurrent(locale);
    const auto& all = keys();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(L10n::t(all[i]));
        if (++i == all.size()) i = 0;
    }
}

void BM_Lookup_English(benchmark::State& state) {
    lookup(state, AppLocale::en);
}
void BM_Lookup_Hebrew(benchmark::State& state) {
    lookup(state, AppLocale::he);
}

// A key outside the catalogs: both probes miss and the key comes back.
void BM_Lookup_MissingKey(benchmark::State& state) {
    L10n::setCurrent(AppLocale::he);
    const std::string key = "p.transcribe.lang.xx";
    for (auto _ : state)
        benchmark::DoNotOptimize(L10n::t(key));
}

void BM_LookupWithArgs(benchmark::State& state) {
    L10n::setCurrent(AppLocale::en);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            L10n::t("p.quick.willCreate", {{"roles", "12"}, {"groups", "3"}, {"columns", "2"}}));
}

void BM_LookupWithArgs_Hebrew(benchmark::State& state) {
    L10n::setCurrent(AppLocale::he);
    for (auto _ : state)
        benchmark::DoNotOptimize(L10n::t("p.shows.saved", {{"name", "Show 2024-06-01.tovx"}}));
}

// The baseline: the same texts in a std::unordered_map<std::string, std::string>, found and copied out.
void BM_Baseline_UnorderedMapLookup(benchmark::State& state) {
    std::unordered_map<std::string, std::string> map;
    for (const CatalogEntry& entry : CatalogEN::table())
        map.emplace(entry.key, entry.text);
    const auto& all = keys();
    std::size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(all[i]);
        // Copied out, as a lookup hands back its own text.
        std::string text = it != map.end() ? it->second : all[i];
        benchmark::DoNotOptimize(text);
        if (++i == all.size()) i = 0;
    }
}

// The baseline's placeholder fill: one std::string::replace per argument.
void BM_Baseline_ReplaceEachArgument(benchmark::State& state) {
    const std::string text(CatalogEN::strings().at("p.quick.willCreate"));
    const std::pair<std::string, std::string> args[] = {
        {"{roles}", "12"}, {"{groups}", "3"}, {"{columns}", "2"}};
    for (auto _ : state) {
        std::string out = text;
        for (const auto& [token, value] : args)
            for (auto at = out.find(token); at != std::string::npos; at = out.find(token, at + value.size()))
                out.replace(at, token.size(), value);
        benchmark::DoNotOptimize(out);
    }
}

// The work of a catalog's first use: its dictionary with room for every pair, filled from the table.
void BM_FirstUseBuild_OneCatalog(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(detail::buildCatalogDictionary(CatalogEN::table()));
}

void BM_FirstUseBuild_SixCatalogs(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& table : detail::catalogTables)
            benchmark::DoNotOptimize(detail::buildCatalogDictionary(table));
}

} // namespace

BENCHMARK(BM_Lookup_English);
BENCHMARK(BM_Lookup_Hebrew);
BENCHMARK(BM_Lookup_MissingKey);
BENCHMARK(BM_LookupWithArgs);
BENCHMARK(BM_LookupWithArgs_Hebrew);
BENCHMARK(BM_Baseline_UnorderedMapLookup);
BENCHMARK(BM_Baseline_ReplaceEachArgument);
BENCHMARK(BM_FirstUseBuild_OneCatalog);
BENCHMARK(BM_FirstUseBuild_SixCatalogs);

BENCHMARK_MAIN();
