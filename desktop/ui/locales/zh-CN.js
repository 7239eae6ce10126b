// The Simplified Chinese catalog of the pages: English source text (internal whitespace as
// single spaces) to its translation, by family, then the patterns for texts built
// around variable parts. Data only; scripts/i18n.js reads it.
(globalThis.__ORVANE_I18N = globalThis.__ORVANE_I18N || {})["zh-CN"] = {
  strings: {
    // --- header and brand ---
    // --- recording and live bars ---
    // --- output and processing notices rendered from desktop data ---
    // --- quick note and search ---
    // --- upcoming and call banners ---
    // --- update banner ---
    // --- command-line setup and what's new ---
    // --- Markdown viewer ---
    // --- meeting list and detail ---
    // --- artifact templates ---
    // --- Recall panel ---
    // --- footer ---
    // --- the jobs, recovery and readiness centers ---
    // --- settings tabs and section titles ---
    // --- settings language row ---
    // --- settings identity ---
    // --- settings general toggles ---
    // --- settings dictation ---
    // --- settings transcription ---
    // --- settings live transcript ---
    // --- settings AI and summarization ---
    // --- settings privacy and consent ---
    // --- settings desktop and screen context ---
    // --- settings call detection ---
    // --- settings pipeline hooks ---
    // --- settings vault, storage and advanced ---
    // --- about panel ---
    // --- status and other transient texts ---
    // --- sub-windows: note, prompt, dictation, palette ---
    "Add Note": "添加笔记",
    "Quick capture": "快速记录",
    "Add a note": "添加一条笔记",
    "Append context to the current session without breaking flow.": "在不打断节奏的情况下为当前会话补充背景。",
    "Local only": "仅本地",
    "What's happening right now...": "此刻正在发生什么...",
    "⌘Return save · Esc close": "⌘Return 保存 · Esc 关闭",
    "Ctrl+Return save · Esc close": "Ctrl+Return 保存 · Esc 关闭",
    "Save Note": "保存笔记",
    "Note saved": "笔记已保存",
    // --- common actions and status ---
    "Retry": "重试",
    "Open summary settings": "打开摘要设置",
    "Allow access": "允许访问",
    "Choose how to write notes": "选择笔记的撰写方式",
    "Open recording setup": "打开录制设置",
    "Open calendar settings": "打开日历设置",
    "Open Cloud settings": "打开云端设置",
    "Open System Settings": "打开系统设置",
    "Something went wrong. Pellum saved the details.": "出了点问题。Pellum 已保存详细信息。",
    "Show details": "显示详细信息",
    "Copy details": "复制详细信息",
    "Copied": "已复制",
    "Couldn’t copy": "无法复制",
    "now": "现在",
    "Today": "今天",
    "Tomorrow": "明天",
    "Prep": "准备",
    "Not signed in": "未登录",
    "Signing in…": "正在登录…",
    "Signed in · Sync off": "已登录 · 同步已关闭",
    "Syncing…": "正在同步…",
    "Meeting notes up to date": "会议笔记已是最新",
    "Up to date": "已是最新",
    "Offline · will sync later": "离线 · 稍后同步",
    "Offline · will sync when you’re back": "离线 · 恢复连接后同步",
    "Sync didn’t finish": "同步未完成",
    "Pellum couldn’t sync your notes this time.": "Pellum 这次未能同步你的笔记。",
    "Google account": "Google 账号",
    "Email sign-in": "邮箱登录",
    "just now": "刚刚",
    // --- Coach introduction and onboarding ---
    // --- Coach settings ---
    // --- transcription engines and availability ---
    // --- assistant chat and terminal ---
    "Pellum Terminal": "Pellum 终端",
    "Pellum Assistant": "Pellum 助手",
    "End Session": "结束会话",
    "Session ended.": "会话已结束。",
    "Restart": "重新开始",
    "Close": "关闭",
    // --- lists, documents and actions ---
    // --- dictation and meeting prompt ---
    // --- example placeholders ---
    // --- command palette hints ---
    "needs query": "需要查询",
    "opens input": "打开输入框",
    "press Enter to run": "按 Enter 运行",
    // --- transient UI states ---
    // --- dictation type-at-cursor availability ---
    // --- recovery and assistant ---
    // --- contextual footer pieces joined with the content type ---
    // --- dictation status overlay and recovery ---
    // --- dictation Accessibility permission ---
    // --- the command palette ---
    "Search Pellum commands...": "搜索 Pellum 命令...",
    "Commands": "命令",
    "Pellum Palette": "Pellum 命令面板",
    "↑↓ navigate": "↑↓ 浏览",
    "⏎ run": "⏎ 运行",
    "esc close": "esc 关闭",
    "No commands match.": "没有匹配的命令。",
    "No commands available right now.": "当前没有可用的命令。",
    "Recording": "录制",
    "Dictation": "听写",
    "Navigation": "导航",
    "Search": "搜索",
    "Meeting": "会议",
    "Recent": "最近",
    "Type your query, then press Enter to run. Escape to cancel.": "输入查询内容，然后按 Enter 运行。按 Esc 取消。",
    "input required": "需要输入",
    "no longer available": "已不可用",
    "execute failed": "执行失败",
    // --- transcription language drop-down ---
    // --- Pellum AI notes consent and legal links ---
  },
  patterns: [
    { re: "^whisper model at (.+?) looks truncated: file is ([\\d.]+) MB but the (.+?) model should be at least ([\\d.]+) MB\\. A previous download was probably interrupted\\. Fix: rm \\\"(.+?)\\\" && pellum setup --model (.+?)$", to: "$1 处的 whisper 模型似乎不完整：文件为 $2 MB，而 $3 模型应至少为 $4 MB。之前的下载可能被中断了。修复：rm \"$5\" && pellum setup --model $6" },
    { re: "^(\\d+) utterances$", to: "$1 条发言" },
    { re: "^(\\d+) utterance$", to: "$1 条发言" },
    { re: "^(\\d+) chars$", to: "$1 个字符" },
    { re: "^Stopping in (\\d+)s$", to: "$1 秒后停止" },
    { re: "^in (\\d+) minutes?$", to: "$1 分钟后" },
    { re: "^Error: (.+)$", to: "错误：$1" },
    { re: "^Could not start: (.+)$", to: "无法启动：$1" },
    { re: "^Download failed: (.+)$", to: "下载失败：$1" },
    { re: "^Search error: (.+)$", to: "搜索出错：$1" },
    { re: "^Could not load weekly summary: (.+)$", to: "无法加载每周摘要：$1" },
    { re: "^Active - (.+)$", to: "活动中 - $1" },
    { re: "^Desktop app v(.+)$", to: "桌面应用 v$1" },
    { re: "^Downloading (.+) model\\.\\.\\.$", to: "正在下载 $1 模型..." },
    { re: "^Queued (\\d+)$", to: "排队中：$1" },
    { re: "^(.+) call detected$", to: "检测到 $1 通话" },
    { re: "^(\\d+) commands$", to: "$1 个命令" },
    { re: "^(\\d+) command$", to: "$1 个命令" },
  ],
};
