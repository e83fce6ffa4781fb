// Writes the Skarnoth demo's music: a dark synth score in D minor (bass, pads, arpeggios, leads,
// bells and drums at 100 beats per minute) whose sections change where the demo's scenes change.
// The build runs it and puts the track beside the player; nothing of it is committed but this
// source. Deterministic: no clock, no library random numbers, the same samples on every run.
//
//   MusicGenerator <output.mp3>

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kSampleRate = 44100;
constexpr double kSeconds = 228.0; // the demo quits at timeline frame 5350, 222.9 s in
constexpr double kBeatsPerMinute = 100.0;
// One step lasts 60 / 100 / 4 = 0.15 s, so a beat takes 0.6 s and a bar of 16 steps 2.4 s.
constexpr double kStepSeconds = 60.0 / kBeatsPerMinute / 4.0; // sixteenth notes
constexpr double kTimelineFramesPerSecond = 24.0;
constexpr double kMinimumSectionSeconds = 0.75; // closer scene changes play as one

// Timeline frames at which the demo's scenes begin (its warm-up visits each of them). The first
// sample plays at timeline frame 1.
constexpr int kSceneFrames[] = {80,   81,   186,  387,  783,  818,  946,  1135, 1155, 1251, 1252, 2078,
                                2079, 2088, 2461, 2466, 2489, 2603, 2746, 2833, 3215, 3224, 3595, 3680,
                                3915, 3950, 4351, 4400, 4475, 4690, 4723, 4725, 4727, 5126, 5200, 5319};

// Timeline frames count from 1, so frame 1 maps to 0 s and frame 80 to 79 / 24 = 3.29 s.
double SceneTime(int frame)
{
    return (frame - 1) / kTimelineFramesPerSecond;
}

// 32-bit linear congruential generator: the same numbers on every platform.
struct Random
{
    uint32_t state;
    float next() // [-1, 1)
    {
        // Unsigned overflow supplies the modulus of 2^32. The low eight bits are dropped because
        // they repeat soonest in this kind of generator, and the 24 bits left convert to float
        // exactly.
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 23) - 1.0f;
    }
    // Maps [-1, 1) to [0, 1), scales and truncates: with a range of 6, a draw of 0.5 becomes 0.75
    // * 6 = 4.5 and returns 4. The range itself is not returned for the small ranges used here.
    uint32_t nextInt(uint32_t range) { return (next() * 0.5f + 0.5f) * range; }
};

// Equal temperament: twelve semitones double the frequency. An offset of -31 gives 440 *
// 2^(-31/12), about 73.4 Hz.
double NoteFrequency(int semitonesFromA4)
{
    return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0);
}

// D2 is 29 semitones below A4; chord roots are counted from D.
constexpr int kD2 = -31;

struct Chord
{
    int root;   // semitones above D
    bool minor;
};

// Chord progressions, one chord per bar (or two, for the slow styles).
constexpr std::array<Chord, 4> kProgressionMain = {{{0, true}, {-4, false}, {3, false}, {-2, false}}};   // Dm Bb F C
constexpr std::array<Chord, 4> kProgressionDark = {{{0, true}, {5, true}, {7, true}, {0, true}}};       // Dm Gm Am Dm
constexpr std::array<Chord, 4> kProgressionTension = {{{0, true}, {1, false}, {0, true}, {1, false}}};  // Dm Eb
constexpr std::array<Chord, 4> kProgressionHeavy = {{{0, true}, {-4, false}, {5, true}, {7, false}}};   // Dm Bb Gm A

// What plays in a section: instrument levels, drum patterns over 16 steps, the harmony.
struct Style
{
    const char* name;
    const std::array<Chord, 4>* progression;
    // Used as a divisor when the chord is looked up, so it must be at least 1.
    int barsPerChord;
    float pad, padBrightness;
    float bass;
    int bassEvery; // steps between bass notes, 0 for none
    float bassDrive;
    uint16_t kickSteps, snareSteps, hatSteps;
    float drums;
    float arp, lead, bells, riser, toms;
    int leadFromBar; // the lead enters later in long sections
};

// Packs a drum pattern into a mask with bit i for step i: "x.......x......." sets bits 0 and 8,
// giving 0x0101. The loop reads 16 characters whatever the string's length, so a pattern must
// spell out the whole bar.
constexpr uint16_t Steps(const char* pattern)
{
    uint16_t mask = 0;
    for (int i = 0; i < 16; ++i)
        mask |= pattern[i] == 'x' ? uint16_t(1u << i) : 0;
    return mask;
}

// The values index kStyles directly, so a new style must take the same position here and in that
// table.
enum StyleId
{
    INTRO,
    PULSE,
    DRIVE,
    BREAK,
    HEAVY,
    TENSION,
    FLOAT,
    FINALE,
    OUTRO,
    STAB,
};

const Style kStyles[] = {
    {"intro", &kProgressionDark, 2, 0.9f, 0.15f, 0.0f, 0, 0.0f, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f, 0},
    {"pulse", &kProgressionMain, 1, 0.7f, 0.3f, 0.8f, 2, 0.2f, Steps("x.......x......."), 0,
     Steps("..x...x...x...x."), 0.6f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0},
    {"drive", &kProgressionMain, 1, 0.55f, 0.5f, 0.9f, 1, 0.4f, Steps("x...x...x...x..."), Steps("....x.......x..."),
     Steps("x.x.x.x.x.x.x.x."), 1.0f, 0.5f, 0.45f, 0.0f, 0.0f, 0.0f, 4},
    {"break", &kProgressionDark, 2, 0.85f, 0.35f, 0.3f, 16, 0.0f, 0, 0, 0, 0.0f, 0.6f, 0.0f, 0.5f, 0.0f, 0.0f, 0},
    {"heavy", &kProgressionHeavy, 1, 0.5f, 0.25f, 1.0f, 2, 1.0f, Steps("x.....x...x....."), Steps("........x......."),
     Steps("x...x...x...x..."), 1.0f, 0.0f, 0.6f, 0.0f, 0.0f, 0.0f, 1},
    {"tension", &kProgressionTension, 1, 0.6f, 0.2f, 0.7f, 4, 0.6f, Steps("x..............."), 0,
     Steps("xxxxxxxxxxxxxxxx"), 0.5f, 0.3f, 0.0f, 0.0f, 0.9f, 0.7f, 0},
    {"float", &kProgressionMain, 2, 0.8f, 0.4f, 0.5f, 8, 0.0f, Steps("x.........x....."), 0, Steps("....x.......x..."),
     0.5f, 0.35f, 0.0f, 0.6f, 0.0f, 0.0f, 0},
    {"finale", &kProgressionHeavy, 1, 0.65f, 0.6f, 1.0f, 1, 0.7f, Steps("x...x...x...x..."), Steps("....x.......x.x."),
     Steps("xxxxxxxxxxxxxxxx"), 1.0f, 0.55f, 0.6f, 0.3f, 0.0f, 0.0f, 0},
    {"outro", &kProgressionDark, 2, 0.8f, 0.2f, 0.3f, 16, 0.0f, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f, 0.0f, 0},
    {"stab", &kProgressionTension, 1, 0.4f, 0.2f, 0.0f, 0, 0.0f, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.9f, 0},
};

// The score: one style per section, an arc from the intro to the finale. Sections shorter than
// two seconds are stabs between scenes.
StyleId StyleForSection(size_t index, size_t count, double length)
{
    static const StyleId kArc[] = {INTRO,   PULSE, PULSE, DRIVE,   STAB,  TENSION, HEAVY,  STAB,    TENSION, DRIVE,
                                   BREAK,   STAB,  TENSION, HEAVY, PULSE, FLOAT,   DRIVE,  TENSION, HEAVY,   STAB,
                                   BREAK,   STAB,  TENSION, DRIVE, STAB,  FINALE,  TENSION, FINALE, OUTRO};
    // The last section is checked first, so the track closes with the outro even if the scene list
    // grows or that section is short.
    if (index + 1 == count)
        return OUTRO;
    // The length rule overrides the arc, while the opening section is exempt and keeps its intro.
    // Frames 783 to 818 last 1.46 s and become a stab here; 4351 to 4400 last 2.04 s, so that stab
    // comes from the table.
    if (length < 2.0 && index > 0)
        return STAB;
    // The index counts sections left after merging, not scene frames. Adding or removing a scene
    // therefore shifts every later style in the arc, and sections beyond the table fall back to
    // DRIVE.
    return index < std::size(kArc) ? kArc[index] : DRIVE;
}

// Topology-preserving state-variable filter (Chamberlin form, two passes per sample for stability).
struct Filter
{
    // The filter's memory between samples. After process() the band-pass output can be read from
    // band, which is how the snare and the riser get theirs.
    float low = 0.0f, band = 0.0f;
    float process(float input, float cutoffHz, float resonance, float* high = nullptr)
    {
        // 2 sin(x) by its cubic: within 0.3 % up to the 11 kHz cap, and far cheaper per sample.
        const float x = float(kPi) * std::min(cutoffHz, 11000.0f) / (2.0f * kSampleRate);
        const float f = 2.0f * (x - x * x * x * (1.0f / 6.0f));
        // Damping falls as resonance rises, so resonance has to stay below 1 for the ringing to
        // die away.
        const float q = 1.0f - resonance;
        float h = 0.0f;
        for (int pass = 0; pass < 2; ++pass)
        {
            low += f * band;
            h = input - low - q * band;
            band += f * h;
        }
        if (high)
            *high = h;
        return low;
    }
};

// Band-limited sawtooth (polynomial correction at the wrap).
struct Saw
{
    double phase = 0.0;
    float process(double frequency)
    {
        const double dt = frequency / kSampleRate;
        phase += dt;
        // One subtraction is enough as long as the frequency stays below the sample rate, since
        // the phase then advances by less than 1.
        if (phase >= 1.0)
            phase -= 1.0;
        double value = 2.0 * phase - 1.0;
        // Within one sample of the wrap the jump from 1 to -1 is rounded off; both branches bring
        // the value to 0 at the wrap itself. At frequency 0 neither branch is taken, so nothing is
        // divided by a zero dt.
        if (phase < dt)
        {
            const double t = phase / dt;
            value -= t + t - t * t - 1.0;
        }
        else if (phase > 1.0 - dt)
        {
            const double t = (phase - 1.0) / dt;
            value -= t * t + t + t + 1.0;
        }
        return float(value);
    }
};

// Frequencies glide to new notes, so chord changes do not click.
struct Glide
{
    double current = 0.0;
    double process(double target, double rate)
    {
        // Zero means no note yet: the first target is taken at once instead of sweeping up from 0
        // Hz. After that each sample covers the fraction rate of the remaining distance, so 0.002
        // has a time constant of about 500 samples, or 11 ms.
        current = current == 0.0 ? target : current + (target - current) * rate;
        return current;
    }
};

// One-pole smoothing of levels between sections.
struct Smooth
{
    float value = 0.0f;
    // Called once per sample, this closes the gap with a time constant of about 2000 samples, or
    // 45 ms. It starts at zero, so levels also swell in at the beginning.
    float process(float target) { return value += (target - value) * 0.0005f; }
};

// A decaying one-shot voice (drums, plucks, bells): time since its trigger.
struct Hit
{
    // The huge starting age keeps a voice silent before its first trigger, because its decay has
    // long reached zero.
    double age = 1e9;
    float velocity = 0.0f;
    double frequency = 0.0;
    // Restarts the voice even if it is still ringing, so each Hit plays one note at a time.
    // Oscillator phases kept outside the Hit run on.
    void trigger(float hitVelocity, double hitFrequency = 0.0)
    {
        age = 0.0;
        velocity = hitVelocity;
        frequency = hitFrequency;
    }
};

// Small stereo reverb: four parallel damped combs and two all-passes per side.
struct Reverb
{
    struct Comb
    {
        std::vector<float> buffer;
        size_t position = 0;
        float store = 0.0f;
        float process(float input)
        {
            const float output = buffer[position];
            // A one-pole low-pass inside the loop makes high frequencies die sooner than low ones.
            // Its gain is at most 1, so the feedback of 0.86 below stays under 1 and the tail
            // decays.
            store = output * 0.7f + store * 0.3f;
            buffer[position] = input + store * 0.86f;
            position = (position + 1) % buffer.size();
            return output;
        }
    };
    struct AllPass
    {
        std::vector<float> buffer;
        size_t position = 0;
        float process(float input)
        {
            const float delayed = buffer[position];
            buffer[position] = input + delayed * 0.5f;
            position = (position + 1) % buffer.size();
            return delayed - input;
        }
    };
    std::array<Comb, 8> combs;
    std::array<AllPass, 4> allPasses;

    Reverb()
    {
        // The first half of each list serves the left side and the second half the right, where
        // each delay is 23 samples longer (1557 and 1580, 556 and 579). The difference keeps the
        // two tails from being identical, which gives the reverb its width.
        const size_t combLengths[] = {1557, 1617, 1491, 1422, 1580, 1640, 1514, 1445};
        const size_t allPassLengths[] = {556, 441, 579, 464};
        for (size_t i = 0; i < combs.size(); ++i)
            combs[i].buffer.assign(combLengths[i], 0.0f);
        for (size_t i = 0; i < allPasses.size(); ++i)
            allPasses[i].buffer.assign(allPassLengths[i], 0.0f);
    }
    // Feeds one mono input to both sides and returns only the reverberated signal, which the
    // caller adds to the dry mix. The factor 0.25 averages the four combs.
    void process(float input, float& left, float& right)
    {
        float l = 0.0f, r = 0.0f;
        for (size_t i = 0; i < 4; ++i)
        {
            l += combs[i].process(input);
            r += combs[i + 4].process(input);
        }
        l = allPasses[1].process(allPasses[0].process(l * 0.25f));
        r = allPasses[3].process(allPasses[2].process(r * 0.25f));
        left = l;
        right = r;
    }
};

// Times are in seconds; a section runs from start up to the next section's start, and the last one
// ends at kSeconds.
struct Section
{
    double start;
    double end;
    StyleId style;
};

std::vector<Section> BuildSections()
{
    std::vector<double> starts = {0.0};
    for (int frame : kSceneFrames)
    {
        // The gap is measured from the last start that was kept, not from the previous scene.
        // Frames 2079 and 2088 both fall within 0.75 s (18 frames) of 2078 and merge into its
        // section.
        if (SceneTime(frame) - starts.back() >= kMinimumSectionSeconds)
            starts.push_back(SceneTime(frame));
    }
    std::vector<Section> sections;
    for (size_t i = 0; i < starts.size(); ++i)
    {
        const double end = i + 1 < starts.size() ? starts[i + 1] : kSeconds;
        sections.push_back({starts[i], end, StyleForSection(i, starts.size(), end - starts[i])});
    }
    return sections;
}

// Holds the whole synthesizer state. Samples must be rendered from frame 0, in order and without
// gaps: oscillators, filters, echo and reverb carry over from one sample to the next, and the
// section and impact cursors never move back.
class Score
{
public:
    Score() : m_sections(BuildSections()) {}

    // Fills output with frameCount interleaved left/right pairs. Time is computed from the
    // absolute frame number rather than summed up, so rounding errors do not build up and the
    // block size does not affect the sound.
    void render(float* output, size_t frameCount, size_t firstFrame)
    {
        for (size_t i = 0; i < frameCount; ++i)
        {
            renderFrame(double(firstFrame + i) / kSampleRate, output[2 * i], output[2 * i + 1]);
        }
    }

private:
    void renderFrame(double time, float& left, float& right)
    {
        // The section has to be settled first, because style, progress, step and chord below all
        // derive from it.
        while (m_section + 1 < m_sections.size() && time >= m_sections[m_section + 1].start)
            ++m_section;
        const Section& section = m_sections[m_section];
        const Style& style = kStyles[section.style];
        const double sectionTime = time - section.start;
        const float progress = float(sectionTime / (section.end - section.start));
        // Steps count from the section's start, so each scene change restarts the bar and the
        // chord progression on its downbeat.
        const long step = long(sectionTime / kStepSeconds);
        const long bar = step / 16;
        // Each chord lasts barsPerChord bars and the four repeat: at 2 bars per chord, bar 5 gives
        // 5 / 2 = 2, the third chord.
        const Chord chord = (*style.progression)[(bar / style.barsPerChord) % 4];

        // Every scene change, merged or not, lands with an impact.
        while (m_nextImpact < std::size(kSceneFrames) && time >= SceneTime(kSceneFrames[m_nextImpact]))
        {
            // A scene less than 0.5 s (12 frames) after the one before it hits at half strength,
            // as frame 81 does after 80.
            const bool repeated = m_nextImpact > 0 &&
                                  SceneTime(kSceneFrames[m_nextImpact]) - SceneTime(kSceneFrames[m_nextImpact - 1]) < 0.5;
            m_impact.trigger(repeated ? 0.5f : 1.0f);
            ++m_nextImpact;
        }
        // Runs the triggers once per step instead of once per sample. Step numbers restart with
        // each section, so the section is compared as well.
        if (step != m_step || m_section != m_stepSection)
        {
            m_step = step;
            m_stepSection = m_section;
            triggerStep(style, int(step % 16), bar, chord, progress);
        }

        // Voices add to three buses: dry goes equally to both channels, stereo is added on the
        // left and subtracted on the right, and send feeds the reverb.
        float dry = 0.0f, send = 0.0f, stereo = 0.0f;

        // Pad: three detuned saws per chord tone, opening with the section.
        const float padLevel = m_padLevel.process(style.pad);
        const float brightness = m_brightness.process(style.padBrightness);
        // Root, third, fifth and octave, the third being 3 semitones for minor and 4 for major.
        // Bb, with root -4, gives -4, 0, 3 and 8.
        const int chordTones[4] = {chord.root, chord.root + (chord.minor ? 3 : 4), chord.root + 7, chord.root + 12};
        float pad = 0.0f, padSide = 0.0f;
        for (int tone = 0; tone < 4; ++tone)
        {
            const double frequency = m_padGlide[tone].process(NoteFrequency(kD2 + 24 + chordTones[tone]), 0.0004);
            for (int voice = 0; voice < 3; ++voice)
            {
                // The outer voices are detuned by 0.45 % either way, about 8 cents, which makes
                // the chord beat slowly. They also go to opposite sides, while the middle voice
                // stays in the centre.
                const float value = m_padSaws[tone][voice].process(frequency * (1.0 + (voice - 1) * 0.0045));
                pad += value;
                padSide += voice == 0 ? value : voice == 2 ? -value : 0.0f;
            }
        }
        const float lfo = float(std::sin(2.0 * kPi * 0.07 * time));
        // The cutoff opens from 60 % to 100 % of the brightness range over the section, and the
        // slow LFO moves it by a quarter. With brightness 0.5, progress 1 and the LFO at 0 it is
        // 250 + 1300 = 1550 Hz.
        const float padCutoff = 250.0f + 2600.0f * brightness * (0.6f + 0.4f * progress) * (1.0f + 0.25f * lfo);
        pad = m_padFilter.process(pad * 0.06f, padCutoff, 0.3f) * padLevel;
        padSide = m_padSideFilter.process(padSide * 0.06f, padCutoff, 0.3f) * padLevel;
        dry += pad;
        stereo += padSide;
        send += pad * 0.5f;

        // Bass: saw and sub-octave sine through an enveloped low-pass, driven for the heavy parts.
        const float bassLevel = m_bassLevel.process(style.bass);
        m_bassHit.age += 1.0 / kSampleRate;
        const double bassFrequency = m_bassGlide.process(m_bassHit.frequency, 0.01);
        // Phase is summed per sample, so a gliding pitch bends the sine without a jump in the
        // waveform. The kick, tom and boom do the same.
        m_subPhase += bassFrequency / kSampleRate;
        const float bassEnvelope = float(std::exp(-m_bassHit.age * 5.0)) * m_bassHit.velocity;
        float bass = m_bassSaw.process(bassFrequency) * 0.6f + float(std::sin(2.0 * kPi * m_subPhase)) * 0.8f;
        bass = m_bassFilter.process(bass, 120.0f + 1400.0f * bassEnvelope * (0.5f + 0.5f * progress), 0.55f);
        const float drive = 1.0f + 4.0f * style.bassDrive;
        // Dividing by tanh(drive) keeps a full-scale input at full scale, so more drive adds
        // harmonics rather than peak level. The envelope is applied after the shaping; inside it,
        // the saturation would flatten the decay.
        bass = std::tanh(bass * drive) / std::tanh(drive) * bassEnvelope * bassLevel * 0.45f;
        dry += bass;

        // Drums.
        const float kick = renderKick();
        const float snare = renderSnare();
        const float hat = renderHat();
        const float tom = renderTom();
        dry += kick * 0.9f + snare * 0.45f + tom * 0.5f;
        stereo += hat * 0.12f;
        send += snare * 0.25f + tom * 0.2f;

        // Arpeggio: a plucked square wave, echoed on the off-beats.
        m_arpHit.age += 1.0 / kSampleRate;
        m_arpPhase += m_arpHit.frequency / kSampleRate;
        float arp = (std::fmod(m_arpPhase, 1.0) < 0.35 ? 1.0f : -1.0f) * float(std::exp(-m_arpHit.age * 9.0));
        arp = m_arpFilter.process(arp, 600.0f + 3000.0f * float(std::exp(-m_arpHit.age * 20.0)), 0.4f) *
              m_arpHit.velocity * 0.12f;
        // The ring buffer is read before it is overwritten, so the echo lags by its full length of
        // three steps, 0.45 s. Each repeat returns at 45 % of the one before.
        const float echo = m_echo[m_echoPosition];
        m_echo[m_echoPosition] = arp + echo * 0.45f;
        m_echoPosition = (m_echoPosition + 1) % m_echo.size();
        dry += arp;
        stereo += echo * 0.8f;
        send += arp * 0.6f;

        // Lead: two detuned saws with vibrato, gliding between notes.
        const float leadLevel = m_leadLevel.process(bar >= style.leadFromBar ? style.lead : 0.0f);
        // Skips the oscillators once the smoothed level is inaudible. Testing that level and not
        // the style's lets the lead fade out after its section ends.
        if (leadLevel > 1e-4f)
        {
            const double vibrato = 1.0 + 0.004 * std::sin(2.0 * kPi * 5.2 * time);
            const double frequency = m_leadGlide.process(m_leadFrequency, 0.002) * vibrato;
            float lead = m_leadSaws[0].process(frequency) + m_leadSaws[1].process(frequency * 1.006);
            lead = m_leadFilter.process(lead * 0.1f, 1800.0f + 1200.0f * lfo, 0.5f) * leadLevel;
            dry += lead;
            send += lead * 0.7f;
        }

        // Bells: two-operator FM with a long ring.
        m_bellHit.age += 1.0 / kSampleRate;
        const double bellTime = m_bellHit.age;
        // The modulation depth decays faster than the bell itself, so a note starts bright and
        // metallic and ends close to a pure sine. Both phases come from the bell's age, so each
        // strike has the same attack.
        const float modulator = float(std::sin(2.0 * kPi * m_bellHit.frequency * 3.5 * bellTime)) *
                                float(4.0 * std::exp(-bellTime * 3.0));
        const float bell = float(std::sin(2.0 * kPi * m_bellHit.frequency * bellTime + modulator)) *
                           float(std::exp(-bellTime * 1.6)) * m_bellHit.velocity * 0.16f;
        dry += bell * 0.6f;
        send += bell;

        // Riser: noise swept upwards through a band-pass over the section.
        const float riserLevel = m_riserLevel.process(style.riser * progress * progress);
        if (riserLevel > 1e-4f)
        {
            float high = 0.0f;
            m_riserFilter.process(m_noise.next(), 300.0f + 6000.0f * progress, 0.8f, &high);
            const float riser = m_riserFilter.band * riserLevel * 0.08f;
            stereo += riser;
            send += riser;
        }
        // Intro rumble: a low detuned drone under the first sections.
        if (section.style == INTRO || section.style == OUTRO || section.style == BREAK)
        {
            // The drone sits an octave below D2, near 36.7 Hz, and its level swings between 0.14
            // and 0.30 every four seconds.
            m_dronePhase += NoteFrequency(kD2 - 12) / kSampleRate;
            dry += float(std::sin(2.0 * kPi * m_dronePhase) * (0.22 + 0.08 * std::sin(2.0 * kPi * 0.25 * time)));
        }

        // Impact: a falling boom and a burst of filtered noise.
        m_impact.age += 1.0 / kSampleRate;
        if (m_impact.age < 3.0)
        {
            const double age = m_impact.age;
            // The boom drops from 102 Hz towards 32 Hz. After the three seconds allowed above, its
            // envelope is down to about 0.001.
            m_boomPhase += (32.0 + 70.0 * std::exp(-age * 8.0)) / kSampleRate;
            const float boom = float(std::sin(2.0 * kPi * m_boomPhase) * std::exp(-age * 2.2));
            float high = 0.0f;
            m_crashFilter.process(m_noise.next(), 5000.0f, 0.1f, &high);
            const float crash = high * float(std::exp(-age * 2.5));
            dry += (boom * 0.7f + crash * 0.1f) * m_impact.velocity;
            stereo += crash * 0.08f * m_impact.velocity;
            send += (crash * 0.2f + boom * 0.2f) * m_impact.velocity;
        }

        float reverbLeft = 0.0f, reverbRight = 0.0f;
        m_reverb.process(send * 0.3f, reverbLeft, reverbRight);

        // Fade in over the first second, out over the last six; soft-clip the sum.
        const float fade = float(std::min({1.0, time / 1.0, (kSeconds - time) / 6.0}));
        // tanh stays within -1 and 1, so no sample exceeds 0.92 however many voices overlap. The
        // fade multiplies the clipped sum, which lowers the level without altering the saturation.
        left = std::tanh((dry + stereo * 0.5f + reverbLeft) * 0.9f) * fade * 0.92f;
        right = std::tanh((dry - stereo * 0.5f + reverbRight) * 0.9f) * fade * 0.92f;
    }

    // Starts the notes that fall on this step, 0 to 15 within the bar; renderFrame then lets them
    // sound sample by sample.
    void triggerStep(const Style& style, int step, long bar, const Chord& chord, float progress)
    {
        const uint16_t bit = uint16_t(1u << step);
        const float accent = step % 4 == 0 ? 1.0f : 0.7f;
        if (style.kickSteps & bit)
            m_kick.trigger(style.drums);
        if (style.snareSteps & bit)
            m_snare.trigger(style.drums);
        // Hats between the eighths are softer still: 0.7 * 0.6 = 0.42 of the drum level. The
        // frequency argument serves as a flag here, 1 marking an open hat on steps 6 and 14 for
        // renderHat().
        if (style.hatSteps & bit)
            m_hat.trigger(style.drums * accent * (step % 2 ? 0.6f : 1.0f), step % 8 == 6 ? 1.0 : 0.0);
        // Eighth notes at first, then sixteenths for the last 40 % of the section.
        if (style.toms > 0.0f && (step % 2 == 0 || progress > 0.6f))
        {
            // A roll that climbs and grows towards the scene change.
            m_tom.trigger(style.toms * (0.3f + 0.7f * progress), 70.0 + 60.0 * progress + 10.0 * (step % 4));
        }
        if (style.bassEvery > 0 && step % style.bassEvery == 0)
        {
            // With a bass note on every step, the third sixteenth of each beat jumps up an octave.
            const int octave = style.bassEvery == 1 && step % 4 == 2 ? 12 : 0;
            m_bassHit.trigger(accent, NoteFrequency(kD2 + chord.root + octave));
        }
        if (style.arp > 0.0f)
        {
            const int pattern[8] = {0, 7, 12, 3, 15, 12, 7, 3};
            // Adding the bar number starts the figure one note later in each bar: bar 0 opens on
            // 0, bar 1 on 7.
            int note = pattern[(step + bar) % 8];
            if (!chord.minor && note % 12 == 3)
                ++note; // major third over major chords
            m_arpHit.trigger(style.arp * accent, NoteFrequency(kD2 + 24 + chord.root + note));
        }
        // Two notes per bar, counted from D whatever the chord's root. They are drawn even in the
        // bars before the lead enters, so leadFromBar changes when it is heard but not the tune.
        if (style.lead > 0.0f && step % 8 == 0)
        {
            // Minor pentatonic over the chord, chosen deterministically.
            const int scale[6] = {0, 3, 5, 7, 10, 12};
            m_leadFrequency = NoteFrequency(kD2 + 36 + scale[m_melody.nextInt(6)]);
        }
        // Each beat has a two in three chance of a bell. The draw comes last in the condition, so
        // styles without bells use up no melody numbers.
        if (style.bells > 0.0f && step % 4 == 0 && m_melody.nextInt(3) != 0)
        {
            const int scale[5] = {0, 3, 7, 10, 14};
            m_bellHit.trigger(style.bells, NoteFrequency(kD2 + 36 + chord.root + scale[m_melody.nextInt(5)]));
        }
    }

    // The pitch falls from 165 Hz to 45 Hz within a fraction of a second, which gives the kick its
    // click. After one second the envelope is below 0.001 and the voice is skipped.
    float renderKick()
    {
        m_kick.age += 1.0 / kSampleRate;
        if (m_kick.age > 1.0)
            return 0.0f;
        m_kickPhase += (45.0 + 120.0 * std::exp(-m_kick.age * 35.0)) / kSampleRate;
        return float(std::sin(2.0 * kPi * m_kickPhase) * std::exp(-m_kick.age * 7.0)) * m_kick.velocity;
    }

    float renderSnare()
    {
        m_snare.age += 1.0 / kSampleRate;
        if (m_snare.age > 1.0)
            return 0.0f;
        m_snareFilter.process(m_noise.next(), 1900.0f, 0.5f);
        // Band-passed noise makes the rattle, and the faster-decaying 185 Hz sine below adds a
        // short body.
        const float noise = m_snareFilter.band * float(std::exp(-m_snare.age * 13.0));
        const float body = float(std::sin(2.0 * kPi * 185.0 * m_snare.age) * std::exp(-m_snare.age * 22.0));
        return (noise * 1.4f + body * 0.6f) * m_snare.velocity;
    }

    float renderHat()
    {
        m_hat.age += 1.0 / kSampleRate;
        if (m_hat.age > 1.0)
            return 0.0f;
        float high = 0.0f;
        m_hatFilter.process(m_noise.next(), 7500.0f, 0.2f, &high);
        // An open hat fades with a time constant of 111 ms, a closed one of 22 ms.
        const double decay = m_hat.frequency > 0.0 ? 9.0 : 45.0; // open or closed
        return high * float(std::exp(-m_hat.age * decay)) * m_hat.velocity;
    }

    float renderTom()
    {
        m_tom.age += 1.0 / kSampleRate;
        if (m_tom.age > 1.0)
            return 0.0f;
        m_tomPhase += m_tom.frequency * (1.0 + 0.6 * std::exp(-m_tom.age * 25.0)) / kSampleRate;
        return float(std::sin(2.0 * kPi * m_tomPhase) * std::exp(-m_tom.age * 9.0)) * m_tom.velocity;
    }

    std::vector<Section> m_sections;
    size_t m_section = 0;
    size_t m_stepSection = ~size_t(0);
    size_t m_nextImpact = 0;
    long m_step = -1;

    Random m_noise{0x5EED1234u};
    // Kept apart from m_noise, which is drawn per sample while noisy voices sound. With a shared
    // generator, any change to a drum would rewrite the melody.
    Random m_melody{0x0D15EA5Eu};

    Smooth m_padLevel, m_brightness, m_bassLevel, m_leadLevel, m_riserLevel;
    Saw m_padSaws[4][3];
    Glide m_padGlide[4];
    Filter m_padFilter, m_padSideFilter;

    Hit m_bassHit;
    Glide m_bassGlide;
    Saw m_bassSaw;
    double m_subPhase = 0.0;
    Filter m_bassFilter;

    Hit m_kick, m_snare, m_hat, m_tom;
    double m_kickPhase = 0.0, m_tomPhase = 0.0;
    Filter m_snareFilter, m_hatFilter;

    Hit m_arpHit;
    double m_arpPhase = 0.0;
    Filter m_arpFilter;
    std::vector<float> m_echo = std::vector<float>(size_t(kStepSeconds * 3 * kSampleRate), 0.0f);
    size_t m_echoPosition = 0;

    Saw m_leadSaws[2];
    Glide m_leadGlide;
    double m_leadFrequency = NoteFrequency(kD2 + 36);
    Filter m_leadFilter;

    Hit m_bellHit;
    Filter m_riserFilter, m_crashFilter;
    double m_dronePhase = 0.0;

    Hit m_impact;
    double m_boomPhase = 0.0;

    Reverb m_reverb;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: MusicGenerator <output.mp3>\n");
        return 2;
    }
    SF_INFO info = {};
    info.samplerate = kSampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    if (!sf_format_check(&info))
    {
        std::fprintf(stderr, "MusicGenerator: this libsndfile cannot encode MP3\n");
        return 1;
    }
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (!file)
    {
        std::fprintf(stderr, "MusicGenerator: cannot write `%s': %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    // Variable bit rate near the top of the quality range.
    double quality = 0.25;
    // Has to be set before the first samples are written. On libsndfile's scale 0 is the best
    // quality and 1 the strongest compression.
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &quality, sizeof quality);

    Score score;
    const size_t totalFrames = size_t(kSeconds * kSampleRate);
    std::vector<float> block(2 * 4096);
    for (size_t frame = 0; frame < totalFrames; frame += 4096)
    {
        // The last block is shorter: 10,054,800 frames leave 3216 after 2454 full blocks.
        const size_t count = std::min<size_t>(4096, totalFrames - frame);
        score.render(block.data(), count, frame);
        // Counts are in frames, so one unit is a left/right pair. The message is built before
        // sf_close because the handle is gone afterwards, and the partial file is removed so that
        // a failed run leaves no truncated track.
        if (sf_writef_float(file, block.data(), sf_count_t(count)) != sf_count_t(count))
        {
            std::fprintf(stderr, "MusicGenerator: writing `%s' failed: %s\n", argv[1], sf_strerror(file));
            sf_close(file);
            std::remove(argv[1]);
            return 1;
        }
    }
    // Closing flushes the encoder's remaining data, so it can fail even when every write
    // succeeded.
    if (sf_close(file) != 0)
    {
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
