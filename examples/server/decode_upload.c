/* decode_upload: decodes an upload of the ZIDav module (gzip64 text, or with
 * -z a gzip member or zip file) from standard input to standard output with
 * libzidav, through callbacks, in bounded memory (write gets at most
 * ZIDAV_MAX_PIECE bytes a call, however far the input expands). A refusal
 * prints its reason and exits 1; what was written is not verified until
 * then, so a server would write to a temporary place first. */
#include <stdio.h>
#include <string.h>

#include <zidav/zidav.h>

/* The most decoded bytes one upload may give: what this server is ready to
 * store for it (a few gzip kilobytes can stand for gigabytes). */
static const unsigned long long kMaxUpload = 64ULL << 20;

static int read_file(void* ctx, void* buf, size_t cap, size_t* got) {
    *got = fread(buf, 1, cap, (FILE*)ctx);
    return ferror((FILE*)ctx) ? -1 : 0;
}

static int write_file(void* ctx, const void* data, size_t len) {
    return fwrite(data, 1, len, (FILE*)ctx) == len ? 0 : -1;
}

int main(int argc, char** argv) {
    const int format = argc > 1 && strcmp(argv[1], "-z") == 0 ? ZIDAV_GZIP : ZIDAV_GZIP64;
    zidav_status st;
    unsigned bit;
    const int r = zidav_decode(format, read_file, stdin, write_file, stdout, kMaxUpload, 0, &st);
    if (fflush(stdout) != 0 && r == ZIDAV_OK) {
        fprintf(stderr, "decode_upload: write error\n");
        return 1;
    }
    if (r != ZIDAV_OK) {
        if (r == ZIDAV_UNSUPPORTED_METHOD)
            fprintf(stderr, "decode_upload: refused: %s %u\n", zidav_reason_text(r), st.method);
        else
            fprintf(stderr, "decode_upload: refused: %s\n", zidav_reason_text(r));
        return 1;
    }
    for (bit = 1; bit <= ZIDAV_WARN_MORE_ENTRIES; bit <<= 1)
        if (st.warnings & bit)
            fprintf(stderr, "decode_upload: warning: %s\n", zidav_warning_text(bit));
    fprintf(stderr, "decode_upload: %llu bytes (libzidav %s)\n", st.output_len, zidav_version());
    return 0;
}
