// Captures what the code prints to standard output or standard error, byte
// for byte: the descriptor itself is redirected, so printf and fflush behave
// as on a console.
#ifndef PELLWICK_CAPTURE_OUTPUT_H
#define PELLWICK_CAPTURE_OUTPUT_H

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>

class CaptureStream {
public:
    explicit CaptureStream(FILE* stream) : m_stream(stream)
    {
        fflush(m_stream);
        m_file = tmpfile();
        m_saved = dup(fileno(m_stream));
        if (m_file == nullptr || m_saved < 0 || dup2(fileno(m_file), fileno(m_stream)) < 0)
            throw std::runtime_error("cannot redirect an output stream");
    }
    ~CaptureStream() { restore(); }
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Ends the capture and returns everything printed since it began.
    std::string text()
    {
        restore();
        return m_text;
    }

private:
    void restore()
    {
        if (m_file == nullptr)
            return;
        fflush(m_stream);
        dup2(m_saved, fileno(m_stream));
        close(m_saved);
        rewind(m_file);
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, m_file)) > 0)
            m_text.append(chunk, n);
        fclose(m_file);
        m_file = nullptr;
    }

    FILE* m_stream;
    FILE* m_file = nullptr;
    int m_saved = -1;
    std::string m_text;
};

// Runs `print` with standard output captured and returns what it printed.
template <typename Print>
std::string capturedOutput(Print print)
{
    CaptureStream capture(stdout);
    print();
    return capture.text();
}

// The same for standard error.
template <typename Print>
std::string captureStderr(Print print)
{
    CaptureStream capture(stderr);
    print();
    return capture.text();
}

#endif
