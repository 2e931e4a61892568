// Captures what the core prints to standard output, byte for byte: the
// descriptor itself is redirected, so printf and fflush behave as on a console.
#ifndef PELLWICK_CAPTURE_STDOUT_H
#define PELLWICK_CAPTURE_STDOUT_H

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>

class CaptureStdout {
public:
    CaptureStdout()
    {
        fflush(stdout);
        m_file = tmpfile();
        m_saved = dup(STDOUT_FILENO);
        if (m_file == nullptr || m_saved < 0 || dup2(fileno(m_file), STDOUT_FILENO) < 0)
            throw std::runtime_error("cannot redirect standard output");
    }
    ~CaptureStdout() { restore(); }
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;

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
        fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        rewind(m_file);
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, m_file)) > 0)
            m_text.append(chunk, n);
        fclose(m_file);
        m_file = nullptr;
    }

    FILE* m_file = nullptr;
    int m_saved = -1;
    std::string m_text;
};

// Runs `print` with standard output captured and returns what it printed.
template <typename Print>
std::string capturedOutput(Print print)
{
    CaptureStdout capture;
    print();
    return capture.text();
}

#endif
