/* Test driver: starts a program under Wine and lets a test read and answer its
 * windows. Console program, one command per line on stdin, replies on stdout:
 * one line, or a block of lines closed by "END". Text is UTF-8; in replies and
 * in settext/setenv arguments, backslash escapes stand for \ newline CR tab
 * (\\ \n \r \t), and in key=value fields before the final "text=" field, \s is a space.
 *
 *   start <command line>        OK <pid>
 *   wait [ms] [all]             the next window to become visible (block), EXIT <code>
 *                               or TIMEOUT; "all" includes programs the target started
 *   windows [all]               every top-level window, hidden ones too (block)
 *   describe <hwnd>             one window (block)
 *   click <hwnd> <id>           BM_CLICK, or WM_COMMAND for IDOK/IDCANCEL without a button
 *   settext <hwnd> <id> <text>  check <hwnd> <id> <0|1>   key <hwnd> <vk>   close <hwnd>
 *   exitcode [ms]               EXIT <code> or TIMEOUT      kill
 *   cd <dir>   setenv <name> [value]   mount <letter> [unix folder]   quit
 *   send <hwnd> <msg> [wparam] [lparam]   OK <result>
 *   keystate <hwnd> <vk> <0|1>  the key as that window's thread sees it held or not
 * A block is one WINDOW line, a MESSAGE line for message boxes, then a CONTROL
 * line per child window. Failures answer "ERR <reason>".
 *
 * Xvfb runs no window manager, so nothing here activates or focuses a window:
 * every action is a message sent or posted to the target. */
#include <windows.h>
#include <tlhelp32.h>
#include <winioctl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define LINE_MAX_BYTES 65536
#define MAX_SEEN 512
#define MAX_PIDS 64
#define MAX_WINDOWS 512
/* Cross-process messages go through the Wine server and, for a 32-bit target
 * on a host without 32-bit support, through an emulator: be generous. */
#define MSG_TIMEOUT_MS 5000
#define POLL_MS 30

static HANDLE g_out;
static HANDLE g_process;
static DWORD g_pid;
static HWND g_seen[MAX_SEEN]; /* windows reported visible and still visible */
static int g_nseen;

/* ---- output ---------------------------------------------------------------- */

/* Heap, not static: MinGW's linker would store zeroed static arrays in the file. */
#define OBUF_BYTES (LINE_MAX_BYTES * 2)
static char *g_obuf;
static size_t g_olen;

static void out_flush(void)
{
    DWORD done;
    size_t off = 0;
    while (off < g_olen) {
        if (!WriteFile(g_out, g_obuf + off, (DWORD)(g_olen - off), &done, NULL) || done == 0)
            ExitProcess(3); /* the harness is gone */
        off += done;
    }
    g_olen = 0;
}

static void out_bytes(const char *s, size_t n)
{
    if (g_olen + n > OBUF_BYTES)
        out_flush();
    if (n > OBUF_BYTES) {
        DWORD done;
        WriteFile(g_out, s, (DWORD)n, &done, NULL);
        return;
    }
    memcpy(g_obuf + g_olen, s, n);
    g_olen += n;
}

static void out_str(const char *s) { out_bytes(s, strlen(s)); }

static void out_fmt(const char *fmt, ...)
{
    char tmp[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (n > 0)
        out_bytes(tmp, (size_t)n < sizeof tmp ? (size_t)n : sizeof tmp - 1);
}

/* UTF-16 to escaped UTF-8. With space_escaped, a space becomes \s so that the
 * value stays one field. */
static void out_text(const wchar_t *w, int space_escaped)
{
    char u[8];
    for (; *w; ++w) {
        wchar_t c = *w;
        switch (c) {
        case L'\\': out_str("\\\\"); continue;
        case L'\n': out_str("\\n"); continue;
        case L'\r': out_str("\\r"); continue;
        case L'\t': out_str("\\t"); continue;
        case L' ':
            if (space_escaped) { out_str("\\s"); continue; }
            break;
        default: break;
        }
        int len = 1;
        if (c >= 0xD800 && c <= 0xDBFF && w[1] >= 0xDC00 && w[1] <= 0xDFFF)
            len = 2;
        int n = WideCharToMultiByte(CP_UTF8, 0, w, len, u, sizeof u, NULL, NULL);
        if (n > 0)
            out_bytes(u, (size_t)n);
        w += len - 1;
    }
}

static void reply(const char *line)
{
    out_str(line);
    out_str("\n");
    out_flush();
}

/* ---- input ----------------------------------------------------------------- */

static int read_line(char *buf, size_t cap)
{
    static char ibuf[4096];
    static DWORD ilen, ipos;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    size_t n = 0;
    for (;;) {
        if (ipos == ilen) {
            if (!ReadFile(in, ibuf, sizeof ibuf, &ilen, NULL) || ilen == 0)
                return n ? (buf[n] = 0, 1) : 0;
            ipos = 0;
        }
        char c = ibuf[ipos++];
        if (c == '\n') {
            if (n && buf[n - 1] == '\r')
                --n;
            buf[n] = 0;
            return 1;
        }
        if (n + 1 < cap)
            buf[n++] = c;
    }
}

/* Escaped UTF-8 to UTF-16; the caller frees the result. */
static wchar_t *utf8_to_wide(const char *s, int unescape)
{
    size_t len = strlen(s);
    char *plain = malloc(len + 1);
    size_t j = 0;
    for (size_t i = 0; i < len; ++i) {
        if (unescape && s[i] == '\\' && i + 1 < len) {
            char e = s[++i];
            plain[j++] = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 's' ? ' ' : e;
        } else {
            plain[j++] = s[i];
        }
    }
    plain[j] = 0;
    int n = MultiByteToWideChar(CP_UTF8, 0, plain, -1, NULL, 0);
    wchar_t *w = malloc(sizeof(wchar_t) * (n > 0 ? n : 1));
    if (n <= 0 || !MultiByteToWideChar(CP_UTF8, 0, plain, -1, w, n))
        w[0] = 0;
    free(plain);
    return w;
}

/* Splits off the next space-separated word; returns NULL at the end. */
static char *next_word(char **rest)
{
    char *p = *rest;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!*p)
        return *rest = p, NULL;
    char *start = p;
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    if (*p)
        *p++ = 0;
    while (*p == ' ' || *p == '\t')
        ++p;
    *rest = p;
    return start;
}

static int parse_num(const char *s, unsigned long *v)
{
    char *end;
    if (!s || !*s)
        return 0;
    *v = strtoul(s, &end, 0);
    return *end == 0;
}

/* ---- processes and windows --------------------------------------------------- */

/* The target and, when asked, every process descended from it. */
static int collect_pids(DWORD *pids, int with_children)
{
    int n = 0;
    pids[n++] = g_pid;
    if (!with_children)
        return n;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return n;
    enum { MAX_PROCS = 1024 };
    struct { DWORD pid, parent; } *all = malloc(sizeof *all * MAX_PROCS);
    int count = 0;
    PROCESSENTRY32W pe;
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok && count < MAX_PROCS; ok = Process32NextW(snap, &pe)) {
        all[count].pid = pe.th32ProcessID;
        all[count++].parent = pe.th32ParentProcessID;
    }
    CloseHandle(snap);
    for (int grew = 1; grew && n < MAX_PIDS;) {
        grew = 0;
        for (int i = 0; i < count && n < MAX_PIDS; ++i) {
            int known = 0, parent_known = 0;
            for (int k = 0; k < n; ++k) {
                known |= pids[k] == all[i].pid;
                parent_known |= pids[k] == all[i].parent;
            }
            if (!known && parent_known) {
                pids[n++] = all[i].pid;
                grew = 1;
            }
        }
    }
    free(all);
    return n;
}

struct window_list {
    HWND hwnd[MAX_WINDOWS];
    int count;
    const DWORD *pids;
    int npids;
};

static BOOL CALLBACK collect_window(HWND hwnd, LPARAM lp)
{
    struct window_list *wl = (struct window_list *)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    for (int i = 0; i < wl->npids; ++i) {
        if (pid == wl->pids[i] && wl->count < MAX_WINDOWS) {
            wl->hwnd[wl->count++] = hwnd;
            break;
        }
    }
    return TRUE;
}

static void top_windows(struct window_list *wl, int with_children)
{
    static DWORD pids[MAX_PIDS];
    wl->count = 0;
    wl->npids = g_process ? collect_pids(pids, with_children) : 0;
    wl->pids = pids;
    if (wl->npids)
        EnumWindows(collect_window, (LPARAM)wl);
}

/* Text of any window, read with WM_GETTEXT (so from another process too). */
static wchar_t *window_text(HWND hwnd)
{
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, MSG_TIMEOUT_MS, &len))
        len = 0;
    if (len > 65535)
        len = 65535;
    wchar_t *buf = calloc(len + 2, sizeof(wchar_t));
    DWORD_PTR got = 0;
    if (len && !SendMessageTimeoutW(hwnd, WM_GETTEXT, len + 1, (LPARAM)buf, SMTO_ABORTIFHUNG,
                                    MSG_TIMEOUT_MS, &got))
        buf[0] = 0;
    return buf;
}

static int is_class(HWND hwnd, const wchar_t *name)
{
    wchar_t cls[256];
    return GetClassNameW(hwnd, cls, 256) && !lstrcmpiW(cls, name);
}

static int is_messagebox(HWND hwnd)
{
    return is_class(hwnd, L"#32770") && GetDlgItem(hwnd, 0xFFFF) != NULL;
}

static void describe_control(HWND ctl)
{
    wchar_t cls[256] = L"";
    GetClassNameW(ctl, cls, 256);
    LONG style = GetWindowLongW(ctl, GWL_STYLE);
    out_fmt("CONTROL id=%d hwnd=0x%lx class=", GetDlgCtrlID(ctl), (unsigned long)(ULONG_PTR)ctl);
    out_text(cls, 1);
    out_fmt(" style=0x%08lx visible=%d enabled=%d", (unsigned long)style, IsWindowVisible(ctl) ? 1 : 0,
            IsWindowEnabled(ctl) ? 1 : 0);
    if (!lstrcmpiW(cls, L"Button")) {
        DWORD_PTR check = 0;
        SendMessageTimeoutW(ctl, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, MSG_TIMEOUT_MS, &check);
        out_fmt(" check=%d", (int)check);
    }
    wchar_t *text = window_text(ctl);
    out_str(" text=");
    out_text(text, 0);
    out_str("\n");
    free(text);
}

static BOOL CALLBACK describe_child(HWND ctl, LPARAM lp)
{
    (void)lp;
    describe_control(ctl);
    return TRUE;
}

static void describe_window(HWND hwnd)
{
    wchar_t cls[256] = L"";
    GetClassNameW(hwnd, cls, 256);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    RECT r = {0, 0, 0, 0};
    GetWindowRect(hwnd, &r);
    int mb = is_messagebox(hwnd);
    out_fmt("WINDOW hwnd=0x%lx pid=%lu class=", (unsigned long)(ULONG_PTR)hwnd, (unsigned long)pid);
    out_text(cls, 1);
    out_fmt(" visible=%d enabled=%d msgbox=%d style=0x%08lx exstyle=0x%08lx owner=0x%lx rect=%ld,%ld,%ld,%ld",
            IsWindowVisible(hwnd) ? 1 : 0, IsWindowEnabled(hwnd) ? 1 : 0, mb,
            (unsigned long)GetWindowLongW(hwnd, GWL_STYLE), (unsigned long)GetWindowLongW(hwnd, GWL_EXSTYLE),
            (unsigned long)(ULONG_PTR)GetWindow(hwnd, GW_OWNER), r.left, r.top, r.right, r.bottom);
    wchar_t *title = window_text(hwnd);
    out_str(" text=");
    out_text(title, 0);
    out_str("\n");
    free(title);
    if (mb) {
        wchar_t *text = window_text(GetDlgItem(hwnd, 0xFFFF));
        out_str("MESSAGE text=");
        out_text(text, 0);
        out_str("\n");
        free(text);
    }
    EnumChildWindows(hwnd, describe_child, 0);
}

/* A window is described only once its thread answers: a new dialog reports
 * itself visible before WM_INITDIALOG has filled in its controls. */
static int window_ready(HWND hwnd, UINT timeout)
{
    DWORD_PTR dummy;
    return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeout, &dummy) != 0;
}

static int seen_index(HWND hwnd)
{
    for (int i = 0; i < g_nseen; ++i)
        if (g_seen[i] == hwnd)
            return i;
    return -1;
}

/* Forget windows that were closed or hidden, so that showing them again counts. */
static void prune_seen(void)
{
    for (int i = 0; i < g_nseen;) {
        if (!IsWindow(g_seen[i]) || !IsWindowVisible(g_seen[i]))
            g_seen[i] = g_seen[--g_nseen];
        else
            ++i;
    }
}

/* ---- commands ---------------------------------------------------------------- */

static void cmd_start(char *rest)
{
    if (!*rest) {
        reply("ERR start needs a command line");
        return;
    }
    if (g_process) {
        CloseHandle(g_process);
        g_process = NULL;
    }
    g_nseen = 0;
    wchar_t *cmdline = utf8_to_wide(rest, 0);
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessW(NULL, cmdline, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        out_fmt("ERR CreateProcess failed: %lu\n", (unsigned long)GetLastError());
        out_flush();
        free(cmdline);
        return;
    }
    free(cmdline);
    CloseHandle(pi.hThread);
    g_process = pi.hProcess;
    g_pid = pi.dwProcessId;
    out_fmt("OK %lu\n", (unsigned long)g_pid);
    out_flush();
}

static int exit_code_now(DWORD *code)
{
    if (WaitForSingleObject(g_process, 0) != WAIT_OBJECT_0)
        return 0;
    GetExitCodeProcess(g_process, code);
    return 1;
}

static int listed(const struct window_list *wl, HWND h)
{
    for (int i = 0; i < wl->count; ++i)
        if (wl->hwnd[i] == h)
            return 1;
    return 0;
}

static void cmd_wait(char *rest)
{
    unsigned long timeout = 30000;
    int with_children = 0;
    for (char *w; (w = next_word(&rest));) {
        if (!strcmp(w, "all"))
            with_children = 1;
        else if (!parse_num(w, &timeout)) {
            reply("ERR usage: wait [timeout_ms] [all]");
            return;
        }
    }
    if (!g_process) {
        reply("ERR no target");
        return;
    }
    DWORD deadline = GetTickCount() + timeout;
    static struct window_list wl;
    for (;;) {
        prune_seen();
        top_windows(&wl, with_children);
        for (int i = 0; i < wl.count; ++i) {
            HWND h = wl.hwnd[i];
            if (!IsWindowVisible(h) || seen_index(h) >= 0)
                continue;
            /* A window whose visible owner is new too (a message box over a dialog that appeared
               in the same poll) comes after it: tests read windows in the order they were made. */
            HWND owner = GetWindow(h, GW_OWNER);
            if (owner && IsWindowVisible(owner) && seen_index(owner) < 0 && listed(&wl, owner))
                continue;
            if (!window_ready(h, 1000) || !IsWindowVisible(h))
                continue;
            if (g_nseen < MAX_SEEN)
                g_seen[g_nseen++] = h;
            describe_window(h);
            reply("END");
            return;
        }
        DWORD code;
        if (exit_code_now(&code)) {
            out_fmt("EXIT %lu\n", (unsigned long)code);
            out_flush();
            return;
        }
        if ((LONG)(GetTickCount() - deadline) >= 0) {
            reply("TIMEOUT");
            return;
        }
        Sleep(POLL_MS);
    }
}

static void cmd_windows(char *rest)
{
    char *w = next_word(&rest);
    if (!g_process) {
        reply("ERR no target");
        return;
    }
    static struct window_list wl;
    top_windows(&wl, w && !strcmp(w, "all"));
    for (int i = 0; i < wl.count; ++i)
        describe_window(wl.hwnd[i]);
    reply("END");
}

static HWND parse_hwnd(char **rest)
{
    unsigned long v;
    char *w = next_word(rest);
    if (!parse_num(w, &v) || !IsWindow((HWND)(ULONG_PTR)v))
        return NULL;
    return (HWND)(ULONG_PTR)v;
}

static void cmd_describe(char *rest)
{
    HWND h = parse_hwnd(&rest);
    if (!h) {
        reply("ERR no such window");
        return;
    }
    window_ready(h, MSG_TIMEOUT_MS);
    describe_window(h);
    reply("END");
}

/* Finds control <id> of the window in the command; replies itself on failure. */
static int parse_control(char **rest, HWND *dlg, HWND *ctl, int *id)
{
    unsigned long v;
    *dlg = parse_hwnd(rest);
    if (!*dlg) {
        reply("ERR no such window");
        return 0;
    }
    if (!parse_num(next_word(rest), &v)) {
        reply("ERR control id expected");
        return 0;
    }
    *id = (int)v;
    *ctl = GetDlgItem(*dlg, *id);
    return 1;
}

static void cmd_click(char *rest)
{
    HWND dlg, ctl;
    int id;
    if (!parse_control(&rest, &dlg, &ctl, &id))
        return;
    if (ctl)
        PostMessageW(ctl, BM_CLICK, 0, 0);
    else if (id == IDOK || id == IDCANCEL)
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    else {
        reply("ERR no such control");
        return;
    }
    reply("OK");
}

static void cmd_settext(char *rest)
{
    HWND dlg, ctl;
    int id;
    if (!parse_control(&rest, &dlg, &ctl, &id))
        return;
    if (!ctl) {
        reply("ERR no such control");
        return;
    }
    wchar_t *text = utf8_to_wide(rest, 1);
    DWORD_PTR res = 0;
    BOOL ok = SendMessageTimeoutW(ctl, WM_SETTEXT, 0, (LPARAM)text, SMTO_ABORTIFHUNG, MSG_TIMEOUT_MS, &res);
    free(text);
    reply(ok && res ? "OK" : "ERR WM_SETTEXT failed");
}

static void cmd_check(char *rest)
{
    HWND dlg, ctl;
    int id;
    unsigned long state;
    if (!parse_control(&rest, &dlg, &ctl, &id))
        return;
    if (!ctl || !parse_num(next_word(&rest), &state)) {
        reply("ERR usage: check <hwnd> <id> <0|1|2>");
        return;
    }
    DWORD_PTR res;
    BOOL ok = SendMessageTimeoutW(ctl, BM_SETCHECK, state, 0, SMTO_ABORTIFHUNG, MSG_TIMEOUT_MS, &res);
    reply(ok ? "OK" : "ERR BM_SETCHECK failed");
}

static void cmd_key(char *rest)
{
    HWND h = parse_hwnd(&rest);
    unsigned long vk;
    char *w = next_word(&rest);
    if (!h) {
        reply("ERR no such window");
        return;
    }
    if (w && strlen(w) == 1 && ((*w >= 'A' && *w <= 'Z') || (*w >= '0' && *w <= '9')))
        vk = (unsigned char)*w;
    else if (!parse_num(w, &vk)) {
        reply("ERR usage: key <hwnd> <vk>");
        return;
    }
    UINT scan = MapVirtualKeyW((UINT)vk, 0 /* MAPVK_VK_TO_VSC */);
    PostMessageW(h, WM_KEYDOWN, vk, 1 | (scan << 16));
    PostMessageW(h, WM_KEYUP, vk, 1 | (scan << 16) | (1u << 30) | (1u << 31));
    reply("OK");
}

/* <hwnd> <msg> [wparam] [lparam], as send and post take them. */
static int parse_message(char **rest, HWND *h, unsigned long *msg, unsigned long *wp, unsigned long *lp)
{
    char *w;
    *wp = *lp = 0;
    *h = parse_hwnd(rest);
    return *h && parse_num(next_word(rest), msg) && (!(w = next_word(rest)) || parse_num(w, wp)) &&
           (!(w = next_word(rest)) || parse_num(w, lp));
}

/* send <hwnd> <msg> [wparam] [lparam]: for messages the system itself sends
 * (WM_QUERYENDSESSION); waits for the handler, however long its clean-up takes. */
static void cmd_send(char *rest)
{
    HWND h;
    unsigned long msg, wp, lp;
    if (!parse_message(&rest, &h, &msg, &wp, &lp)) {
        reply("ERR usage: send <hwnd> <msg> [wparam] [lparam]");
        return;
    }
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(h, (UINT)msg, wp, (LPARAM)lp, SMTO_ABORTIFHUNG, 120000, &result)) {
        out_fmt("ERR SendMessage failed: %lu\n", (unsigned long)GetLastError());
        out_flush();
        return;
    }
    out_fmt("OK %lu\n", (unsigned long)result);
    out_flush();
}

/* keystate <hwnd> <vk> <0|1>: GetKeyState in the window's thread reads its input
 * state, which only that thread's own input changes. Sharing it for a moment
 * (AttachThreadInput) lets SetKeyboardState reach it; the target keeps the state
 * after we detach. No focus or foreground window is needed, which Xvfb lacks. */
static void cmd_keystate(char *rest)
{
    HWND h = parse_hwnd(&rest);
    unsigned long vk, down;
    if (!h || !parse_num(next_word(&rest), &vk) || vk > 255 || !parse_num(next_word(&rest), &down)) {
        reply("ERR usage: keystate <hwnd> <vk> <0|1>");
        return;
    }
    DWORD me = GetCurrentThreadId(), target = GetWindowThreadProcessId(h, NULL);
    if (!AttachThreadInput(me, target, TRUE)) {
        out_fmt("ERR AttachThreadInput failed: %lu\n", (unsigned long)GetLastError());
        out_flush();
        return;
    }
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[vk] = down ? 0x80 : 0;
    /* Left or right counts as the key too. */
    if (vk == VK_SHIFT)
        keys[VK_LSHIFT] = keys[vk];
    BOOL ok = SetKeyboardState(keys);
    AttachThreadInput(me, target, FALSE);
    reply(ok ? "OK" : "ERR SetKeyboardState failed");
}

static void cmd_close(char *rest)
{
    HWND h = parse_hwnd(&rest);
    if (!h) {
        reply("ERR no such window");
        return;
    }
    PostMessageW(h, WM_CLOSE, 0, 0);
    reply("OK");
}

/* post <hwnd> <msg> [wparam] [lparam]: queued like input (WM_SYSKEYDOWN for Alt+F4,
 * WM_SYSCOMMAND), so the target's own message loop sees it. */
static void cmd_post(char *rest)
{
    HWND h;
    unsigned long msg, wp, lp;
    if (!parse_message(&rest, &h, &msg, &wp, &lp)) {
        reply("ERR usage: post <hwnd> <msg> [wparam] [lparam]");
        return;
    }
    reply(PostMessageW(h, (UINT)msg, wp, (LPARAM)lp) ? "OK" : "ERR PostMessage failed");
}

static void cmd_exitcode(char *rest)
{
    unsigned long timeout = 30000;
    char *w = next_word(&rest);
    if (w && !parse_num(w, &timeout)) {
        reply("ERR usage: exitcode [timeout_ms]");
        return;
    }
    if (!g_process) {
        reply("ERR no target");
        return;
    }
    if (WaitForSingleObject(g_process, timeout) != WAIT_OBJECT_0) {
        reply("TIMEOUT");
        return;
    }
    DWORD code = 0;
    GetExitCodeProcess(g_process, &code);
    out_fmt("EXIT %lu\n", (unsigned long)code);
    out_flush();
}

static void cmd_kill(void)
{
    if (!g_process) {
        reply("ERR no target");
        return;
    }
    TerminateProcess(g_process, 1);
    WaitForSingleObject(g_process, MSG_TIMEOUT_MS);
    reply("OK");
}

static void cmd_cd(char *rest)
{
    wchar_t *dir = utf8_to_wide(rest, 0);
    BOOL ok = SetCurrentDirectoryW(dir);
    free(dir);
    reply(ok ? "OK" : "ERR SetCurrentDirectory failed");
}

/* setenv NAME [value]: without a value the variable is removed. Inherited by
 * programs started afterwards. */
static void cmd_setenv(char *rest)
{
    char *name = next_word(&rest);
    if (!name) {
        reply("ERR usage: setenv <name> [value]");
        return;
    }
    wchar_t *wname = utf8_to_wide(name, 0);
    wchar_t *value = *rest ? utf8_to_wide(rest, 1) : NULL;
    BOOL ok = SetEnvironmentVariableW(wname, value);
    free(wname);
    free(value);
    reply(ok ? "OK" : "ERR SetEnvironmentVariable failed");
}

/* Wine's mount manager keeps each drive's type and volume label from when it
 * learnt of the drive, so a disk swap goes through it (its Wine-only
 * "define Unix drive" request, the one winecfg uses) and not just through the
 * dosdevices symlink. */
#define BX_IOCTL_DEFINE_UNIX_DRIVE CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)

struct bx_unix_drive {
    ULONG size;
    ULONG type;
    ULONG fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset;
    USHORT device_offset;
    USHORT label_offset;
};

/* mount <letter> [unix folder]: a removable drive on that folder (it rereads
 * the folder's .windows-label); without a folder the drive is removed. */
static void cmd_mount(char *rest)
{
    char *letter = next_word(&rest);
    if (!letter || !((*letter >= 'a' && *letter <= 'z') || (*letter >= 'A' && *letter <= 'Z'))) {
        reply("ERR usage: mount <letter> [unix folder]");
        return;
    }
    size_t plen = strlen(rest);
    DWORD size = (DWORD)(sizeof(struct bx_unix_drive) + plen + 1);
    struct bx_unix_drive *d = calloc(1, size);
    d->size = size;
    d->letter = (WCHAR)(*letter | 0x20);
    d->type = plen ? DRIVE_REMOVABLE : DRIVE_NO_ROOT_DIR;
    if (plen) {
        d->mount_point_offset = sizeof *d;
        memcpy(d + 1, rest, plen + 1);
    }
    HANDLE mgr = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    DWORD got = 0;
    BOOL ok = mgr != INVALID_HANDLE_VALUE && DeviceIoControl(mgr, BX_IOCTL_DEFINE_UNIX_DRIVE, d, size, NULL, 0, &got, NULL);
    DWORD err = GetLastError();
    if (mgr != INVALID_HANDLE_VALUE)
        CloseHandle(mgr);
    free(d);
    if (ok)
        reply("OK");
    else {
        out_fmt("ERR mount failed: %lu\n", (unsigned long)err);
        out_flush();
    }
}

int wmain(void)
{
    char *line = malloc(LINE_MAX_BYTES);
    g_obuf = malloc(OBUF_BYTES);
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    reply("READY bxdriver 1");
    while (read_line(line, LINE_MAX_BYTES)) {
        char *rest = line;
        char *cmd = next_word(&rest);
        if (!cmd)
            continue;
        if (!strcmp(cmd, "start"))
            cmd_start(rest);
        else if (!strcmp(cmd, "wait"))
            cmd_wait(rest);
        else if (!strcmp(cmd, "windows"))
            cmd_windows(rest);
        else if (!strcmp(cmd, "describe"))
            cmd_describe(rest);
        else if (!strcmp(cmd, "click"))
            cmd_click(rest);
        else if (!strcmp(cmd, "settext"))
            cmd_settext(rest);
        else if (!strcmp(cmd, "check"))
            cmd_check(rest);
        else if (!strcmp(cmd, "key"))
            cmd_key(rest);
        else if (!strcmp(cmd, "close"))
            cmd_close(rest);
        else if (!strcmp(cmd, "exitcode"))
            cmd_exitcode(rest);
        else if (!strcmp(cmd, "kill"))
            cmd_kill();
        else if (!strcmp(cmd, "cd"))
            cmd_cd(rest);
        else if (!strcmp(cmd, "setenv"))
            cmd_setenv(rest);
        else if (!strcmp(cmd, "mount"))
            cmd_mount(rest);
        else if (!strcmp(cmd, "post"))
            cmd_post(rest);
        else if (!strcmp(cmd, "send"))
            cmd_send(rest);
        else if (!strcmp(cmd, "keystate"))
            cmd_keystate(rest);
        else if (!strcmp(cmd, "quit"))
            break;
        else
            reply("ERR unknown command");
    }
    if (g_process)
        CloseHandle(g_process);
    return 0;
}
