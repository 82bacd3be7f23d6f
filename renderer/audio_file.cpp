/*
 * Encodes the renderer's 16-bit samples through libsndfile and puts the result under its final
 * name only when every step has succeeded. A caller picks a format by extension, checks quality
 * and rate, then opens, writes through the sink and ends with either close or discard. libsndfile
 * does its input and output through the io_ callbacks, which share the descriptor, the gathered
 * bytes and the first error kept in AudioFile. FLAC and Ogg files get one more pass over the
 * closed temporary file before it is renamed. The signal handler works from process-wide
 * variables, so one temporary file at a time is guarded.
 */
#include "renderer/audio_file.h"

#include <FLAC/metadata.h>
#include <fcntl.h>
#include <ogg/ogg.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Extensions must be in lower case, because the lookup folds only the path. None is the ending of
// another, so the order of the rows does not matter.
const AudioFormat FORMATS[] = {
    {".wav", "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, false, {}, false},
    {".flac", "FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true, true, {}, false},
    {".ogg", "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, true, {}, false},
    {".opus", "Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false, true, {8000, 12000, 16000, 24000, 48000}, false},
    // The encoder puts the tags into ID3 frames as Latin-1.
    {".mp3",
     "MP3",
     SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
     false,
     true,
     {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000},
     true},
};

// Beside the final name, and short, so that it fits wherever the final name fits.
constexpr const char* TEMP_NAME = ".sonaro-XXXXXX";
constexpr mode_t NEW_FILE_MODE = 0666;  // before the umask, as any created file

// Folds ASCII only and ignores the locale, so the bytes of a UTF-8 file name pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded: "Tune.FLAC" matches ".flac", but a suffix with a capital would never
// match.
bool ends_with_folded(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (lower(tail[i]) != suffix[i]) return false;
    }
    return true;
}

// An interrupt while a file is being written removes the temporary file, then ends the
// program as the signal would have.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// A fixed array, because a signal handler may neither allocate nor touch a std::string that is
// being changed.
char pending_temp[PATH_MAX + 1];
struct sigaction saved_actions[std::size(CLEANUP_SIGNALS)];

// Uses only calls that are allowed inside a signal handler. The default action has to be back
// before the raise, or the signal would land here again; it then ends the process, so the parent
// sees a death by that signal.
extern "C" void remove_and_raise(int signal_number) {
    unlink(pending_temp);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void guard_temp(const std::string& temp_path) {
    // `>=` keeps room for the terminating zero.
    if (temp_path.size() >= sizeof pending_temp) return;
    // The name is complete before the first handler is installed, so an interrupt never finds half
    // a path.
    std::memcpy(pending_temp, temp_path.c_str(), temp_path.size() + 1);
    struct sigaction action = {};
    action.sa_handler = remove_and_raise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i) {
        sigaction(CLEANUP_SIGNALS[i], &action, &saved_actions[i]);
    }
}

// Called once the temporary name is gone, by rename or unlink. `pending_temp` keeps its old text,
// which no longer matters when the earlier handlers are back.
void unguard_temp() {
    for (std::size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i) {
        sigaction(CLEANUP_SIGNALS[i], &saved_actions[i], nullptr);
    }
}

// libsndfile reaches the file through these, so that every failing system call is seen here:
// the library itself keeps going after some of them.
AudioFile& of(void* user) { return *static_cast<AudioFile*>(user); }

void note_error(AudioFile& file) {
    // The first error is the cause and later ones are often its consequences, so it is never
    // overwritten. EIO stands in for an errno of 0, as 0 here means that nothing failed.
    if (file.io_error == 0) file.io_error = errno != 0 ? errno : EIO;
}

constexpr std::size_t WRITE_BUFFER_BYTES = std::size_t{1} << 16;

bool buffered(const AudioFile& file) { return !file.temp_path.empty(); }

// Repeats after short writes and interrupted calls. A result below `count` means an error that is
// already noted. `position` is left to the callers.
sf_count_t write_all(AudioFile& file, const char* bytes, sf_count_t count) {
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t put = write(file.fd, bytes + done, static_cast<std::size_t>(count - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied before it is noted.
            if (put == 0) errno = EIO;
            note_error(file);
            break;
        }
        done += put;
    }
    return done;
}

// Writes out what is gathered; false on an error (noted).
bool write_pending(AudioFile& file) {
    if (file.pending.empty()) return true;
    const auto size = static_cast<sf_count_t>(file.pending.size());
    const sf_count_t put = write_all(file, file.pending.data(), size);
    // Moves by what really went out, even after a partial write. The rest is dropped with the
    // clear, and the noted error makes the close fail.
    file.position += put;
    file.pending.clear();
    return put == size;
}

sf_count_t io_length(void* user) {
    // fstat sees only what has reached the descriptor, so gathered bytes must go out first or the
    // length would be too small.
    write_pending(of(user));
    struct stat status = {};
    if (fstat(of(user).fd, &status) != 0) {
        note_error(of(user));
        return 0;
    }
    return status.st_size;
}

sf_count_t io_seek(sf_count_t offset, int whence, void* user) {
    AudioFile& file = of(user);
    // The gathered bytes belong at the old offset; after the lseek they would land in the wrong
    // place. This also makes SEEK_CUR count from the true end of what was written.
    write_pending(file);
    const off_t at = lseek(file.fd, static_cast<off_t>(offset), whence);
    if (at < 0) note_error(file);
    if (at >= 0) file.position = at;
    return at;
}

sf_count_t io_read(void* ptr, sf_count_t count, void* user) {
    AudioFile& file = of(user);
    // The descriptor stands at `position`, before the gathered bytes, so they go out before the
    // read moves it.
    write_pending(file);
    const ssize_t got = read(file.fd, ptr, static_cast<std::size_t>(count));
    if (got < 0) {
        note_error(file);
        return 0;
    }
    file.position += got;
    return got;
}

sf_count_t io_write(const void* ptr, sf_count_t count, void* user) {
    AudioFile& file = of(user);
    const auto* bytes = static_cast<const char*>(ptr);
    if (!buffered(file)) return write_all(file, bytes, count);
    // With 65000 bytes gathered and 1000 more to come, the sum passes 65536: the 65000 go out and
    // the 1000 start a new batch.
    if (file.pending.size() + static_cast<std::size_t>(count) > WRITE_BUFFER_BYTES && !write_pending(file)) return 0;
    // A block this large skips the gathering. Nothing can be pending here, since any gathered byte
    // would have pushed the sum over the limit above, so the order of the bytes holds.
    if (static_cast<std::size_t>(count) >= WRITE_BUFFER_BYTES) {
        const sf_count_t put = write_all(file, bytes, count);
        file.position += put;
        return put;
    }
    file.pending.insert(file.pending.end(), bytes, bytes + count);
    // Reports success before the bytes reach the disk; a later failure shows up in `io_error`.
    return count;
}

sf_count_t io_tell(void* user) {
    const AudioFile& file = of(user);
    // Answered without a system call: with `position` 10000 and 2000 bytes gathered, the encoder
    // is at 12000.
    if (buffered(file)) return file.position + static_cast<sf_count_t>(file.pending.size());
    return io_seek(0, SEEK_CUR, user);
}

// The order is that of libsndfile's struct: length, seek, read, write, tell. One table serves
// every file, as the user pointer tells them apart.
SF_VIRTUAL_IO VIRTUAL_IO = {io_length, io_seek, io_read, io_write, io_tell};

SNDFILE* sound_of(AudioFile& file) { return static_cast<SNDFILE*>(file.sound); }

std::string error_text(int error) { return std::strerror(error); }

void set_tag(SNDFILE* sound, int kind, const std::string& text, bool latin1) {
    // A format without a place for a tag refuses it, and goes without.
    if (!text.empty()) sf_set_string(sound, kind, (latin1 ? utf8_to_latin1(text) : text).c_str());
}

// Has to run before the first sample, because the tags belong to the stream header.
void write_tags(SNDFILE* sound, const AudioTags& tags, bool latin1) {
    set_tag(sound, SF_STR_TITLE, tags.title, latin1);
    set_tag(sound, SF_STR_ARTIST, tags.artist, latin1);
    set_tag(sound, SF_STR_DATE, tags.date, latin1);
    set_tag(sound, SF_STR_COPYRIGHT, tags.copyright, latin1);
    set_tag(sound, SF_STR_ALBUM, tags.album, latin1);
    set_tag(sound, SF_STR_TRACKNUMBER, tags.track, latin1);
    set_tag(sound, SF_STR_COMMENT, tags.comment, latin1);
}

// Creates the file to write: a temporary one beside `path`, or `path` itself when that is a
// device or pipe, which cannot be replaced by renaming (and must not be, as /dev/null).
bool create(AudioFile& file, std::string& error) {
    struct stat status = {};
    // A directory is let through to the temporary file; the rename at the close then refuses it.
    if (stat(file.path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        file.fd = open(file.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (file.fd < 0) error = error_text(errno);
        return file.fd >= 0;
    }
    const std::size_t slash = file.path.rfind('/');
    // The same directory means the same file system, which rename needs. "out/tune.flac" gives
    // "out/.sonaro-XXXXXX", and a path without a slash gives a name in the current directory.
    file.temp_path = (slash == std::string::npos ? std::string() : file.path.substr(0, slash + 1)) + TEMP_NAME;
    // mkstemp replaces the X's in place, so `temp_path` holds the real name afterwards.
    file.fd = mkstemp(file.temp_path.data());
    if (file.fd < 0) {
        error = error_text(errno);
        // No file was made, so a later removal must not find a name to unlink.
        file.temp_path.clear();
        return false;
    }
    guard_temp(file.temp_path);
    // The mask can only be read by setting it, so it is put back at once. mkstemp creates files
    // for the owner alone; with a mask of 022 the mode becomes 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(file.fd, NEW_FILE_MODE & ~mask);
    return true;
}

// libsndfile names FLAC's tags in lower case; players take either, but the custom (and a reader
// that matches exactly) has them in upper case. The block keeps its size, so it is rewritten in
// place and the audio after it is not copied.
bool upper_case_flac_tag_names(const std::string& path) {
    FLAC__Metadata_SimpleIterator* blocks = FLAC__metadata_simple_iterator_new();
    if (blocks == nullptr) return false;
    bool done = FLAC__metadata_simple_iterator_init(blocks, path.c_str(), false, true);
    // The step fails after the last block, so a file without a comment block ends the loop with
    // `done` false.
    while (done && FLAC__metadata_simple_iterator_get_block_type(blocks) != FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        done = FLAC__metadata_simple_iterator_next(blocks);
    }
    FLAC__StreamMetadata* block = done ? FLAC__metadata_simple_iterator_get_block(blocks) : nullptr;
    if (block != nullptr) {
        const FLAC__StreamMetadata_VorbisComment& comments = block->data.vorbis_comment;
        for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
            FLAC__byte* text = comments.comments[i].entry;
            // Stops at the first '=', so only the name changes: "title=Last Night" becomes
            // "TITLE=Last Night".
            for (FLAC__uint32 at = 0; at < comments.comments[i].length && text[at] != '='; ++at) {
                if (text[at] >= 'a' && text[at] <= 'z') text[at] = static_cast<FLAC__byte>(text[at] - 'a' + 'A');
            }
        }
        // The block is a copy owned here: it must be written back to take effect, and deleted
        // either way.
        done = FLAC__metadata_simple_iterator_set_block(blocks, block, false);
        FLAC__metadata_object_delete(block);
    }
    FLAC__metadata_simple_iterator_delete(blocks);
    return done;
}

// libsndfile numbers an Ogg stream (Vorbis, Opus) at random, so the same song gave other bytes
// on every run. The file's pages get a serial number from the song's own tags instead (their
// comment names tune, song and chip model): the same song, the same bytes; two songs, two
// numbers, as chained streams need. libogg splits the pages and sets their checksums.
uint32_t ogg_serial_for(const AudioTags& tags) {
    uint32_t hash = 2166136261u;  // FNV-1a
    // The bytes are unsigned, so those above 127 hash alike on every platform, and the product
    // wraps at 32 bits. An empty comment yields the start value itself.
    for (const unsigned char c : tags.comment) hash = (hash ^ c) * 16777619u;
    return hash;
}

bool renumber_ogg_pages(int fd, uint32_t serial) {
    struct stat status = {};
    if (fstat(fd, &status) != 0) return false;
    const auto size = static_cast<std::size_t>(status.st_size);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The buffer belongs to `sync` and is freed with it. The whole file goes in at once, so no
    // page is cut at a block edge.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(size));
    const bool read_whole = buffer != nullptr && pread(fd, buffer, size, 0) == static_cast<ssize_t>(size);
    std::vector<unsigned char> pages;
    if (read_whole) {
        ogg_sync_wrote(&sync, static_cast<long>(size));
        pages.reserve(size);
        ogg_page page;
        // Ends when no whole page is left, and also at bytes that fit no page. Both cases leave
        // `pages` short of `size` if something was lost, and then nothing is written back.
        while (ogg_sync_pageout(&sync, &page) == 1) {
            constexpr int SERIAL_OFFSET = 14;  // of the page header, little-endian
            // Serial 0x11223344 is stored as 44 33 22 11.
            for (int i = 0; i < 4; ++i) page.header[SERIAL_OFFSET + i] = static_cast<unsigned char>(serial >> (8 * i));
            // The checksum covers the header, so it is set after the new serial; with the old one,
            // readers would reject the page.
            ogg_page_checksum_set(&page);
            // Header and body point into the buffer of `sync`, so they are copied before it is
            // cleared.
            pages.insert(pages.end(), page.header, page.header + page.header_len);
            pages.insert(pages.end(), page.body, page.body + page.body_len);
        }
    }
    ogg_sync_clear(&sync);
    // Every byte must have come back in a page: the file is rewritten in place, size for size.
    return read_whole && pages.size() == size && pwrite(fd, pages.data(), size, 0) == static_cast<ssize_t>(size);
}

bool renumber_ogg_pages(const std::string& path, uint32_t serial) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = renumber_ogg_pages(fd, serial);
    // A write error may surface only at the close, so its result counts too.
    return close(fd) == 0 && done;
}

void remove_temp(AudioFile& file) {
    if (file.temp_path.empty()) return;
    // Unlinked while the handlers are still in place: an interrupt between the two steps merely
    // tries the unlink again.
    unlink(file.temp_path.c_str());
    unguard_temp();
    file.temp_path.clear();
}

}  // namespace

const AudioFormat* audio_format_for(std::string_view path) {
    for (const AudioFormat& format : FORMATS) {
        if (ends_with_folded(path, format.extension)) return &format;
    }
    return nullptr;
}

bool parse_quality(const std::string& text, const AudioFormat& format, int& quality) {
    if (text.empty()) {
        quality = QUALITY_DEFAULT;
        return true;
    }
    char* end = nullptr;
    // strtol reports overflow only through errno and never resets it, so an old value would look
    // like a failure.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    const int max = format.lossless ? QUALITY_MAX_LOSSLESS : QUALITY_MAX_LOSSY;
    // `*end` catches trailing text such as "5x". A 9 passes for a lossy format and fails for a
    // lossless one. `quality` stays untouched on failure.
    if (*end != '\0' || errno != 0 || value < 0 || value > max) return false;
    quality = static_cast<int>(value);
    return true;
}

std::string rate_problem(const AudioFormat& format, double rate) {
    // Written as a negation so that NaN, for which each comparison is false, is refused as well.
    // The upper bound keeps the later conversion to int defined.
    if (!(rate >= 1.0 && rate <= INT_MAX) || rate != std::floor(rate)) {
        return "eine Datei braucht eine ganze Abtastrate";
    }
    if (format.rates.empty()) return {};
    std::string list;
    for (const int allowed : format.rates) {
        if (allowed == static_cast<int>(rate)) return {};
        // Builds the list while searching; it is used only when no rate fits, as for Opus at
        // 44100.
        list += (list.empty() ? "" : ", ") + std::to_string(allowed);
    }
    return std::string(format.name) + " geht nur mit " + list + " Hz";
}

bool audio_file_open(AudioFile& file, const std::string& path, const AudioFormat& format, int rate, int channels,
                     int quality, const AudioTags& tags, std::string& error) {
    file.path = path;
    file.channels = channels;
    file.flac = (format.sf_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    file.ogg = (format.sf_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
    file.ogg_serial = ogg_serial_for(tags);
    file.io_error = 0;
    file.pending.clear();
    file.position = 0;
    if (!create(file, error)) return false;

    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format.sf_format;
    // libsndfile keeps the address of `file` for its callbacks, so the object must not be moved or
    // copied until it is closed or discarded.
    SNDFILE* sound = sf_open_virtual(&VIRTUAL_IO, SFM_WRITE, &info, &file);
    if (sound == nullptr) {
        // A failed system call explains more than the library's own message, so it goes first.
        error = file.io_error != 0 ? error_text(file.io_error) : std::string("libsndfile: ") + sf_strerror(nullptr);
        audio_file_discard(file);
        return false;
    }
    file.sound = sound;
    if (format.has_quality) {
        // libsndfile takes 0.0 to 1.0, with 1.0 as the strongest compression. Lossless level 5
        // gives 5 / 8 = 0.625; lossy quality is turned round, so 10 gives 0.0 and the default 5
        // gives 0.5.
        double level = format.lossless ? quality / static_cast<double>(QUALITY_MAX_LOSSLESS)
                                       : 1.0 - quality / static_cast<double>(QUALITY_MAX_LOSSY);
        sf_command(sound, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    write_tags(sound, tags, format.latin1_tags);
    return true;
}

namespace {

// Follows fwrite: returns `count` on success, or 0 with the cause in errno.
std::size_t file_write(void* context, const void* data, std::size_t size, std::size_t count) {
    AudioFile& file = *static_cast<AudioFile*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t words = size * count / 2;
    file.samples.resize(words);
    for (std::size_t i = 0; i < words; ++i) {
        // Put together byte by byte, so the host's byte order does not matter: 34 12 becomes
        // 0x1234, and FF FF becomes -1.
        file.samples[i] = static_cast<short>(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
    const sf_count_t frames = static_cast<sf_count_t>(words) / file.channels;
    // `io_error` is checked as well, because the library may report all frames written after a
    // system call has failed.
    if (sf_writef_short(sound_of(file), file.samples.data(), frames) == frames && file.io_error == 0) return count;
    errno = file.io_error != 0 ? file.io_error : EIO;
    return 0;
}

// The encoders keep their own buffers; what they have not written yet goes out at the close.
bool file_flush(void* context) {
    AudioFile& file = *static_cast<AudioFile*>(context);
    errno = file.io_error;
    return file.io_error == 0;
}

}  // namespace

// The sink keeps a pointer to `file`, which must outlive it.
SampleSink audio_file_sink(AudioFile& file) { return SampleSink{&file, file_write, file_flush}; }

bool audio_file_close(AudioFile& file, std::string& error) {
    // The encoder hands over its last bytes here, so this comes before the final write of gathered
    // bytes, and both come before the descriptor is closed.
    const int sound_status = sf_close(sound_of(file));
    file.sound = nullptr;
    write_pending(file);
    const int close_status = close(file.fd);
    // Saved at once, since later calls may change errno.
    const int close_error = errno;
    file.fd = -1;
    // Each branch runs only if all earlier ones found no error, so the rename comes last and an
    // existing file under the final name survives a failure.
    if (file.io_error != 0) {
        error = error_text(file.io_error);
    } else if (sound_status != 0) {
        error = std::string("libsndfile: ") + sf_error_number(sound_status);
    } else if (close_status != 0) {
        error = error_text(close_error);
    } else if (file.flac && !file.temp_path.empty() && !upper_case_flac_tag_names(file.temp_path)) {
        error = "FLAC-Tags nicht geschrieben";
    } else if (file.ogg && !file.temp_path.empty() && !renumber_ogg_pages(file.temp_path, file.ogg_serial)) {
        error = "Ogg-Seiten nicht nummeriert";
    } else if (!file.temp_path.empty() && rename(file.temp_path.c_str(), file.path.c_str()) != 0) {
        error = error_text(errno);
    } else {
        if (!file.temp_path.empty()) unguard_temp();
        file.temp_path.clear();
        return true;
    }
    remove_temp(file);
    return false;
}

void audio_file_discard(AudioFile& file) {
    // Closing the encoder may still write through the callbacks, so the descriptor has to be open
    // until then. Each step checks or resets its own state, which makes a call after a failed
    // open, or a second call, harmless.
    if (file.sound != nullptr) sf_close(sound_of(file));
    file.sound = nullptr;
    file.pending.clear();
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    remove_temp(file);
}
