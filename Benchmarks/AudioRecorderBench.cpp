#include "Quillsong/engine/AudioRecorder.h"

#include "Platform/linux/SndfileAudioFileWriter.h"
#include "Platform/linux/SoxrSampleConverter.h"
#include "Support/FakeAudioInput.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

// The capture thread's work for one input buffer of 4096 frames of 48 kHz stereo float: convert, gain, append
// to the WAVE file and copy the chunk. Reported as a share of the 85.3 ms the buffer lasts (budget: 0.5 %).
static void BM_ProcessBuffer(benchmark::State& state) {
    QTemporaryDir dir;
    FakeAudioInput input;
    input.format = {AudioFormat::Sample::Float32, 48000, 2};
    AudioRecorder recorder(input, SoxrSampleConverter::create, SndfileAudioFileWriter::open);
    std::int64_t bytes = 0;
    recorder.onChunk = [&](QByteArray chunk) { bytes += chunk.size(); };
    const std::vector<float> buffer = sineWave(input.format, 440, 4096 / 48000.0, 0.1f);
    recorder.start(QUrl::fromLocalFile(dir.filePath("bench.wav")));

    int sinceRestart = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        input.deliver(buffer); // one tap call: the recorder's process(buffer:)
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
        seconds += took.count();
        if (++sinceRestart == 2000) { // keep the file small
            recorder.stop();
            recorder.start(QUrl::fromLocalFile(dir.filePath("bench.wav")));
            sinceRestart = 0;
        }
    }
    recorder.stop();
    benchmark::DoNotOptimize(bytes);
    const double bufferSeconds = 4096 / 48000.0;
    state.counters["share_of_buffer_%"] = seconds / double(state.iterations()) / bufferSeconds * 100.0;
}
BENCHMARK(BM_ProcessBuffer)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
