// The Simplified Chinese catalog of the pages: English source text (internal whitespace as
// single spaces) to its translation, by family, then the patterns for texts built
// around variable parts. Data only; scripts/i18n.js reads it.
(globalThis.__ORVANE_I18N = globalThis.__ORVANE_I18N || {})["zh-CN"] = {
  strings: {
    // --- header and brand ---
    // --- recording and live bars ---
    "Recording": "录制中",
    "Stopping…": "正在停止…",
    "Open Pellum": "打开 Pellum",
    "Open Settings": "打开设置",
    "Live transcript is off": "实时转写已关闭",
    "Notes are written when you stop. To read along while you record, turn on live transcript in Settings ▸ General. It takes some processing power while recording.": "停止后才会生成笔记。若想边录边看，请在“设置 ▸ 通用”中打开实时转写。录制时它会占用一些处理能力。",
    "Starting live transcript…": "正在启动实时转写…",
    "The first words appear in a few seconds.": "几秒钟后会出现第一批文字。",
    "Listening…": "正在聆听…",
    "Text shows up here a few seconds after it’s spoken.": "说话几秒钟后，文字会出现在这里。",
    "Live transcript isn’t available": "实时转写不可用",
    "Your recording is not affected. Notes are still written when you stop.": "你的录制不受影响。停止后仍会生成笔记。",
    "You": "你",
    "Call": "通话",
    "No sound from the call yet. Check call audio in Settings.": "通话还没有声音。请在设置中检查通话音频。",
    "No sound from your microphone yet. Check your microphone in Settings.": "你的麦克风还没有声音。请在设置中检查麦克风。",
    "Stopping": "正在停止",
    "Microphone: sound detected": "麦克风：检测到声音",
    "Microphone: silent": "麦克风：无声",
    "Call audio: sound detected": "通话音频：检测到声音",
    "Call audio: silent": "通话音频：无声",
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
    "Record this call?": "要录制这次通话吗？",
    "Pellum · Record this call?": "Pellum · 要录制这次通话吗？",
    "The audio stays on this computer. No bot joins.": "音频保留在这台电脑上。不会有机器人加入。",
    "The audio stays on this Mac. No bot joins.": "音频保留在这台 Mac 上。不会有机器人加入。",
    "Record": "录制",
    "Not now": "暂不",
    "Starting…": "正在开始…",
    "Could not start recording. Try again.": "无法开始录制。请重试。",
    "Could not complete this action. Try again.": "无法完成此操作。请重试。",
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
    // --- lists, documents and actions ---
    // --- dictation and meeting prompt ---
    "Upcoming Meeting": "即将开始的会议",
    "Meeting": "会议",
    "More options": "更多选项",
    "Starting now": "即将开始",
    "Starts in 1 minute": "1 分钟后开始",
    "Started 1 minute ago": "1 分钟前已开始",
    "Opens the meeting and records it, with your notes ready.": "打开会议并录制，笔记随即备好。",
    "Records this meeting, with your notes ready.": "录制这场会议，笔记随即备好。",
    "Join without recording": "加入但不录制",
    "Only open the link": "仅打开链接",
    "Open notes": "打开笔记",
    "Open notes only": "仅打开笔记",
    "Stop": "停止",
    "Snooze 1 min": "稍后 1 分钟",
    "Don’t remind me for this meeting": "不再提醒这场会议",
    "Join & record": "加入并录制",
    "Join Microsoft Teams & record": "加入 Microsoft Teams 并录制",
    "Join Google Meet & record": "加入 Google Meet 并录制",
    "Join Zoom & record": "加入 Zoom 并录制",
    "Opening…": "正在打开…",
    "The meeting is open, but recording didn’t start. Press Record to try again.": "会议已打开，但录制没有开始。请按“录制”重试。",
    "Recording didn’t start. Press Record to try again.": "录制没有开始。请按“录制”重试。",
    "Could not open the meeting. Try again.": "无法打开会议。请重试。",
    "Recording didn’t start. Try again.": "录制没有开始。请重试。",
    "Could not open the meeting link. Try again.": "无法打开会议链接。请重试。",
    "Could not open Pellum. Try again.": "无法打开 Pellum。请重试。",
    "Could not snooze this reminder. Try again.": "无法推迟此提醒。请重试。",
    "Could not turn off this reminder. Try again.": "无法关闭此提醒。请重试。",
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
    "Dictation": "听写",
    "Starting": "正在启动",
    "Listening": "正在聆听",
    "Copy only": "仅复制",
    "Dictating": "正在听写",
    "Finishing": "正在完成",
    "Done": "完成",
    "Click the clipboard to see the text.": "点按剪贴板即可查看文字。",
    "Didn’t hear anything": "没有听到任何声音",
    "Couldn’t insert text": "无法插入文字",
    "Dictation failed": "听写失败",
    "Try again. If it keeps happening, restart Pellum.": "请重试。如果问题持续，请重新启动 Pellum。",
    "Model not installed": "未安装模型",
    "Required speech model is missing": "缺少所需的语音模型",
    "Download interrupted. Choose Download to try again.": "下载已中断。请选择“下载”重试。",
    "Download": "下载",
    "Audio saved": "音频已保存",
    "Your words are safe. Recover text when you’re ready.": "你的话语很安全。准备好后即可恢复文字。",
    "Recover text": "恢复文字",
    "Release to finish. Escape cancels.": "松开即可完成。按 Esc 取消。",
    "Tap again to finish, or choose Finish. Escape cancels.": "再按一次即可完成，或选择“完成”。按 Esc 取消。",
    "Finish dictation": "完成听写",
    "Cancel dictation without inserting": "取消听写，不插入文字",
    "Show copied text": "显示已复制的文字",
    "Couldn’t finish": "无法完成",
    "Couldn’t cancel": "无法取消",
    "Try again, or press Escape.": "请重试，或按 Esc。",
    "Dictation unavailable": "听写不可用",
    "Pellum couldn’t start the dictation display. Try your shortcut again, or restart Pellum.": "Pellum 无法启动听写显示。请再次使用快捷键，或重新启动 Pellum。",
    "Copy again": "再次复制",
    "Copied again. Switch to the remote, then paste.": "已再次复制。切换到远程设备后粘贴。",
    "Couldn’t copy again. Copy it from Library.": "无法再次复制。请从资料库中复制。",
    "Paste with Ctrl+V": "用 Ctrl+V 粘贴",
    "Paste with ⌘V": "用 ⌘V 粘贴",
    "Click a field, Ctrl+V": "点按输入框，Ctrl+V",
    "Go back, then Ctrl+V": "返回后按 Ctrl+V",
    "Sent to remote, Ctrl+V": "已发送到远程，Ctrl+V",
    "Copied on this computer. If the remote pastes older text, switch apps and back.": "已在这台电脑上复制。如果远程粘贴的是旧文字，请切换到其他应用再切回来。",
    "Copied on this Mac. If the remote pastes older text, switch apps and back.": "已在这台 Mac 上复制。如果远程粘贴的是旧文字，请切换到其他应用再切回来。",
    "Recovering…": "正在恢复…",
    "Recovering dictation": "正在恢复听写",
    "Text recovered": "文字已恢复",
    "Recovered dictation from saved audio.": "已从保存的音频中恢复听写。",
    "Audio is still safe": "音频仍然安全",
    "Try again": "重试",
    "Download didn’t finish": "下载未完成",
    "The download didn’t finish.": "下载未完成。",
    "A model download is already in progress": "已有模型正在下载",
    "Ready · use your shortcut": "已就绪 · 使用快捷键",
    "Download in progress": "正在下载",
    "Dictation starting.": "听写正在启动。",
    "Dictation listening.": "听写正在聆听。",
    "Dictation finishing.": "听写即将完成。",
    "Dictation inserted.": "听写已插入。",
    "Dictation pasted.": "听写已粘贴。",
    "Dictation copied. Paste it with Control-V.": "听写已复制。请用 Control-V 粘贴。",
    "Dictation model not installed.": "未安装听写模型。",
    "Dictation audio saved for recovery.": "听写音频已保存，可供恢复。",
    "Close": "关闭",
    "Paste": "粘贴",
    // --- dictation Accessibility permission ---
    "Allow pasting": "允许粘贴",
    "Pasting is on": "粘贴已开启",
    "Restart Pellum": "重新启动 Pellum",
    "Accessibility is on, but macOS hasn’t applied it yet. Quit and reopen Pellum.": "辅助功能已开启，但 macOS 尚未生效。请退出并重新打开 Pellum。",
    "Turn on Pellum": "开启 Pellum",
    "In Privacy & Security › Accessibility, switch on Pellum. Add it with + if it’s not listed.": "在“隐私与安全性 › 辅助功能”中开启 Pellum。如果未列出，请用 + 添加。",
    "Open System Settings › Privacy & Security › Accessibility and switch on Pellum.": "打开“系统设置 › 隐私与安全性 › 辅助功能”并开启 Pellum。",
    "Still off. If Pellum is already on, remove it with − and add it again with +.": "仍未开启。如果 Pellum 已开启，请用 − 移除后再用 + 添加。",
    "Check again": "再次检查",
    // --- the command palette ---
    "Search Pellum commands...": "搜索 Pellum 命令...",
    "Commands": "命令",
    "Pellum Palette": "Pellum 命令面板",
    "↑↓ navigate": "↑↓ 浏览",
    "⏎ run": "⏎ 运行",
    "esc close": "esc 关闭",
    "No commands match.": "没有匹配的命令。",
    "No commands available right now.": "当前没有可用的命令。",
    "Navigation": "导航",
    "Search": "搜索",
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
