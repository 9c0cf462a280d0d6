// Covers per second: the core's lookup and resize of 200 Calibre-sized covers
// (1200 × 1800 JPEG) into the GUI's 187 × 240 tile, with an empty cover cache
// (find, decode, resize, encode) and with a full one, next to vipsthumbnail
// doing the same resize on the same files.
//
//   covers_bench [--vipsthumbnail=PATH] [benchmark options]

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <vips/vips8>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "covers/cover_cache.h"
#include "covers/fetch_cover.h"
#include "covers/image_decoder.h"
#include "covers/resize_cover.h"
#include "executor.h"

namespace {

namespace fs = std::filesystem;
using namespace shelvix;

constexpr int kCovers = 200;
constexpr std::uint32_t kTileW = 187;
constexpr std::uint32_t kTileH = 240;

struct Setup {
    fs::path root;
    db::LibrarySpec library;
    std::vector<std::string> keys;  // book folders, as the GUI passes them
    std::vector<fs::path> covers;   // their cover.jpg files
    std::string vipsthumbnail = "vipsthumbnail";
    testing::Executor runtime{4};  // as many workers as the boundary's runtime
};
Setup* setup = nullptr;

void write_blob(VipsBlob* blob, const fs::path& file) {
    std::size_t size = 0;
    const void* data = vips_area_get_data(VIPS_AREA(blob), &size, nullptr, nullptr, nullptr);
    std::ofstream(file, std::ios::binary)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    vips_area_unref(VIPS_AREA(blob));
}

// Covers with some texture, each a little different, saved as a cover.jpg in its own book folder.
void make_library(Setup& s) {
    using vips::VImage;
    const VImage texture =
        VImage::gaussnoise(1400, 2000, VImage::option()->set("sigma", 60.0)->set("mean", 128.0))
            .gaussblur(1.5);
    const VImage colour = VImage::bandjoin(std::vector<VImage>{
        texture, texture.flip(VIPS_DIRECTION_HORIZONTAL), texture.flip(VIPS_DIRECTION_VERTICAL)});
    for (int i = 0; i < kCovers; ++i) {
        const fs::path book = s.root / "library" / "Author" / ("Book (" + std::to_string(i + 1) + ")");
        fs::create_directories(book);
        const VImage cover = colour.extract_area(i % 200, (i * 7) % 200, 1200, 1800)
                                 .linear({1.0, 0.9, 0.8}, {static_cast<double>(i % 40), 10.0, 20.0})
                                 .cast(VIPS_FORMAT_UCHAR)
                                 .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        write_blob(cover.jpegsave_buffer(VImage::option()->set("Q", 90)), book / "cover.jpg");
        s.keys.push_back(book.string());
        s.covers.push_back(book / "cover.jpg");
    }
    s.library = db::LocalLibrary{(s.root / "library").string()};
}

void empty_cover_cache() { fs::remove_all(covers::covers_dir()); }

void fill_cover_cache() {
    for (const auto& key : setup->keys) setup->runtime.run(covers::fetch_cover(setup->library, key));
}

// One tile, as the cover entry makes it.
bool tile(const std::string& key) {
    const auto found = setup->runtime.run(covers::fetch_cover(setup->library, key));
    return found && covers::resize_cover(*found, kTileW, kTileH);
}

void BM_ColdCovers(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        empty_cover_cache();
        state.ResumeTiming();
        for (const auto& key : setup->keys) {
            if (!tile(key)) state.SkipWithError("a cover did not come out");
        }
    }
    state.SetItemsProcessed(state.iterations() * kCovers);
}
BENCHMARK(BM_ColdCovers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarmCovers(benchmark::State& state) {
    fill_cover_cache();
    for (auto _ : state) {
        for (const auto& key : setup->keys) {
            if (!tile(key)) state.SkipWithError("a cover did not come out");
        }
    }
    state.SetItemsProcessed(state.iterations() * kCovers);
}
BENCHMARK(BM_WarmCovers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cache hit alone: what a cover costs once found, before the resize.
void BM_WarmCacheHit(benchmark::State& state) {
    fill_cover_cache();
    std::size_t next = 0;
    for (auto _ : state) {
        auto found = setup->runtime.run(covers::fetch_cover(setup->library, setup->keys[next]));
        if (!found) state.SkipWithError("a cached cover was missing");
        benchmark::DoNotOptimize(found);
        next = (next + 1) % setup->keys.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WarmCacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// libvips' own tool on the same 200 files, one process for the batch.
void BM_Vipsthumbnail(benchmark::State& state) {
    const fs::path out = setup->root / "vipsthumbnail";
    fs::create_directories(out);
    std::string command = setup->vipsthumbnail + " --size " + std::to_string(kTileW) + "x" +
                          std::to_string(kTileH) + " -o '" + (out / "%s.jpg[Q=75]").string() + "'";
    for (const auto& cover : setup->covers) command += " '" + cover.string() + "'";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0) state.SkipWithError("vipsthumbnail failed (is libvips-tools installed?)");
    }
    state.SetItemsProcessed(state.iterations() * kCovers);
}
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (!covers::image_codec_ready()) {
        std::fprintf(stderr, "covers_bench: libvips did not start\n");
        return 1;
    }
    std::string root_pattern = (fs::temp_directory_path() / "covers-bench-XXXXXX").string();
    if (!mkdtemp(root_pattern.data())) {
        std::perror("covers_bench: mkdtemp");
        return 1;
    }
    setup = new Setup;
    setup->root = root_pattern;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--vipsthumbnail=")) setup->vipsthumbnail = arg.substr(16);
    }
    // The core's cover cache goes into the bench's own folder.
    setenv("XDG_DATA_HOME", (setup->root / "data").c_str(), 1);
    make_library(*setup);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    fs::remove_all(setup->root, ignored);
    delete setup;
    return 0;
}
