#include "orvane/base/i18n.hpp"

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/never_destroyed.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::base::i18n {

namespace {

// Product names stay untranslated; Portuguese gives them the article ("o Orvane").
constexpr std::string_view pt_br_json = R"json(
{
  "Open Orvane": "Abrir o Orvane",
  "Start Recording": "Iniciar gravação",
  "Quick Thought": "Pensamento rápido",
  "Sensitive Meeting": "Reunião sensível",
  "Stop Sensitive Meeting": "Parar reunião sensível",
  "Stop Recording": "Parar gravação",
  "Stop Live Transcript": "Parar transcrição ao vivo",
  "Stop Dictation": "Parar ditado",
  "Mute My Mic (Recording Only)": "Silenciar meu microfone (só na gravação)",
  "Mute My Mic (Recording Only) ✓": "Silenciar meu microfone (só na gravação) ✓",
  "Add Note...": "Adicionar nota...",
  "Add Note…": "Adicionar nota…",
  "Add Note": "Adicionar nota",
  "Archive Meeting": "Arquivar reunião",
  "Open Meetings Folder": "Abrir pasta de reuniões",
  "Copy Latest Summary": "Copiar último resumo",
  "Copy Latest Transcript": "Copiar última transcrição",
  "Hide from Screen Share": "Ocultar no compartilhamento de tela",
  "Hide from Screen Share ✓": "Ocultar no compartilhamento de tela ✓",
  "Check for Updates": "Verificar atualizações",
  "Check for Updates…": "Verificar atualizações…",
  "Quit Orvane": "Sair do Orvane",
  "Orvane — Recording...": "Orvane — Gravando...",
  "Orvane — Live Transcribing...": "Orvane — Transcrevendo ao vivo...",
  "Orvane — Dictating...": "Orvane — Ditando...",
  "Voice": "Voz",
  "Voice ✓": "Voz ✓",
  "Close Voice": "Fechar voz",
  "Orvane — Voice Session...": "Orvane — Sessão de voz...",
  "About Orvane": "Sobre o Orvane",
  "What's New…": "Novidades…",
  "What’s New…": "Novidades…",
  "Settings…": "Ajustes…",
  "File": "Arquivo",
  "Edit": "Editar",
  "View": "Visualizar",
  "Window": "Janela",
  "Help": "Ajuda",
  "Bring All to Front": "Trazer tudo para a frente",
  "Orvane Website": "Site do Orvane",
  "Release Notes": "Notas da versão",
  "Get Help / Discussions": "Obter ajuda / Discussões",
  "Pellum Website": "Site do Pellum",
  "What’s New in Pellum": "Novidades do Pellum",
  "About Pellum": "Sobre o Pellum",
  "Get Help…": "Obter ajuda…",
  "Recording disclosure": "Aviso de gravação",
  "Recording blocked": "Gravação bloqueada",
  "Recording": "Gravação",
  "Pellum is recording. Audio stays on this computer.": "O Pellum está gravando. O áudio fica neste computador.",
  "Close": "Fechar",
  "Dictation": "Ditado",
  "Sensitive meeting saved": "Reunião sensível salva",
  "Updates": "Atualizações",
  "Orvane is up to date.": "O Orvane está atualizado.",
  "Meetings": "Reuniões",
  "Upcoming Meeting": "Próxima reunião",
  "Orvane Palette": "Paleta do Orvane",
  "Orvane command palette": "Paleta de comandos do Orvane",
  "Open Pellum": "Abrir o Pellum",
  "Open Console": "Abrir o Console",
  "Open Popover": "Abrir o painel rápido",
  "Quit Pellum": "Sair do Pellum",
  "Hide {}": "Ocultar o {}",
  "New Note": "Nova nota",
  "Show Meetings in Files": "Mostrar reuniões em Arquivos",
  "Copy Last Dictation": "Copiar último ditado",
  "Paste Last Dictation": "Colar último ditado",
  "Reprocess Last Dictation": "Reprocessar último ditado",
  "Hide from Screen Sharing": "Ocultar no compartilhamento de tela",
  "Hide from Screen Sharing ✓": "Ocultar no compartilhamento de tela ✓",
  "Hide from Screen Sharing (not available on Linux)": "Ocultar no compartilhamento de tela (indisponível no Linux)",
  "Stopping…": "Parando…",
  "Stop Coach": "Parar o Coach",
  "● Recording": "● Gravando",
  "Saving…": "Salvando…",
  "Saving": "Salvando",
  "Pellum · Recording…": "Pellum · Gravando…",
  "Pellum · Saving your audio…": "Pellum · Salvando seu áudio…",
  "Pellum · Transcribing…": "Pellum · Transcrevendo…",
  "Pellum · Dictating…": "Pellum · Ditando…",
  "Pellum · Listening…": "Pellum · Ouvindo…",
  "Pellum · Voice session…": "Pellum · Sessão de voz…",
  "In Progress": "Em andamento",
  "Today": "Hoje",
  "Tomorrow": "Amanhã",
  "Join Meeting & Record": "Entrar na reunião e gravar",
  "Join Meeting": "Entrar na reunião",
  "Open Notes": "Abrir notas",
  "Pellum Settings Need Attention…": "Os ajustes do Pellum precisam de atenção…",
  "Connect a Calendar…": "Conectar um calendário…",
  "Allow Calendar Access…": "Permitir acesso ao calendário…",
  "Connect Google Account…": "Conectar conta do Google…",
  "Allow Keyring Access…": "Permitir acesso ao chaveiro…",
  "Check Google Connection…": "Verificar a conexão com o Google…",
  "Pellum Console": "Console do Pellum",
  "Pellum Palette": "Paleta do Pellum",
  "Pellum Terminal": "Terminal do Pellum",
  "Pellum command palette": "Paleta de comandos do Pellum",
  "Recall": "Recall",
  "Show Coach?": "Mostrar o Coach?",
  "Starting Quick Thought…": "Iniciando pensamento rápido…",
  "Stop Sensitive Meeting": "Parar reunião sensível",
  "Stopping...": "Parando...",
  "Close Window": "Fechar janela",
  "Undo": "Desfazer",
  "Redo": "Refazer",
  "Cut": "Recortar",
  "Copy": "Copiar",
  "Paste": "Colar",
  "Select All": "Selecionar tudo",
  "Full Screen": "Tela cheia",
  "Minimize": "Minimizar",
  "Maximize": "Maximizar"
})json";

constexpr std::string_view zh_cn_json = R"json(
{
  "Open Orvane": "打开 Orvane",
  "Start Recording": "开始录音",
  "Quick Thought": "快速想法",
  "Sensitive Meeting": "敏感会议",
  "Stop Sensitive Meeting": "停止敏感会议",
  "Stop Recording": "停止录音",
  "Stop Live Transcript": "停止实时转录",
  "Stop Dictation": "停止听写",
  "Mute My Mic (Recording Only)": "静音麦克风（仅录音）",
  "Mute My Mic (Recording Only) ✓": "静音麦克风（仅录音） ✓",
  "Add Note...": "添加笔记…",
  "Add Note…": "添加笔记…",
  "Add Note": "添加笔记",
  "Archive Meeting": "归档会议",
  "Open Meetings Folder": "打开会议文件夹",
  "Copy Latest Summary": "复制最新摘要",
  "Copy Latest Transcript": "复制最新转录",
  "Hide from Screen Share": "在屏幕共享中隐藏",
  "Hide from Screen Share ✓": "在屏幕共享中隐藏 ✓",
  "Check for Updates": "检查更新",
  "Check for Updates…": "检查更新…",
  "Quit Orvane": "退出 Orvane",
  "Orvane — Recording...": "Orvane — 录音中…",
  "Orvane — Live Transcribing...": "Orvane — 实时转录中…",
  "Orvane — Dictating...": "Orvane — 听写中…",
  "Voice": "语音",
  "Voice ✓": "语音 ✓",
  "Close Voice": "关闭语音",
  "Orvane — Voice Session...": "Orvane — 语音会话中…",
  "About Orvane": "关于 Orvane",
  "What's New…": "新功能…",
  "What’s New…": "新功能…",
  "Settings…": "设置…",
  "File": "文件",
  "Edit": "编辑",
  "View": "显示",
  "Window": "窗口",
  "Help": "帮助",
  "Bring All to Front": "前置全部窗口",
  "Orvane Website": "Orvane 网站",
  "Release Notes": "发行说明",
  "Get Help / Discussions": "获取帮助 / 讨论",
  "Pellum Website": "Pellum 网站",
  "What’s New in Pellum": "Pellum 新功能",
  "About Pellum": "关于 Pellum",
  "Get Help…": "获取帮助…",
  "Recording disclosure": "录音告知",
  "Recording blocked": "录音已被阻止",
  "Recording": "录音",
  "Pellum is recording. Audio stays on this computer.": "Pellum 正在录音。音频保留在这台电脑上。",
  "Close": "关闭",
  "Dictation": "听写",
  "Sensitive meeting saved": "敏感会议已保存",
  "Updates": "更新",
  "Orvane is up to date.": "Orvane 已是最新版本。",
  "Meetings": "会议",
  "Upcoming Meeting": "即将开始的会议",
  "Orvane Palette": "Orvane 面板",
  "Orvane command palette": "Orvane 命令面板",
  "Open Pellum": "打开 Pellum",
  "Open Console": "打开控制台",
  "Open Popover": "打开弹出面板",
  "Quit Pellum": "退出 Pellum",
  "Hide {}": "隐藏 {}",
  "New Note": "新建笔记",
  "Show Meetings in Files": "在文件中显示会议",
  "Copy Last Dictation": "复制上次听写",
  "Paste Last Dictation": "粘贴上次听写",
  "Reprocess Last Dictation": "重新处理上次听写",
  "Hide from Screen Sharing": "在屏幕共享中隐藏",
  "Hide from Screen Sharing ✓": "在屏幕共享中隐藏 ✓",
  "Hide from Screen Sharing (not available on Linux)": "在屏幕共享中隐藏（Linux 上不可用）",
  "Stopping…": "正在停止…",
  "Stop Coach": "停止 Coach",
  "● Recording": "● 录音中",
  "Saving…": "正在保存…",
  "Saving": "正在保存",
  "Pellum · Recording…": "Pellum · 录音中…",
  "Pellum · Saving your audio…": "Pellum · 正在保存音频…",
  "Pellum · Transcribing…": "Pellum · 转录中…",
  "Pellum · Dictating…": "Pellum · 听写中…",
  "Pellum · Listening…": "Pellum · 聆听中…",
  "Pellum · Voice session…": "Pellum · 语音会话中…",
  "In Progress": "进行中",
  "Today": "今天",
  "Tomorrow": "明天",
  "Join Meeting & Record": "加入会议并录音",
  "Join Meeting": "加入会议",
  "Open Notes": "打开笔记",
  "Pellum Settings Need Attention…": "Pellum 设置需要处理…",
  "Connect a Calendar…": "连接日历…",
  "Allow Calendar Access…": "允许访问日历…",
  "Connect Google Account…": "连接 Google 账户…",
  "Allow Keyring Access…": "允许访问密钥环…",
  "Check Google Connection…": "检查 Google 连接…",
  "Pellum Console": "Pellum 控制台",
  "Pellum Palette": "Pellum 面板",
  "Pellum Terminal": "Pellum 终端",
  "Pellum command palette": "Pellum 命令面板",
  "Recall": "Recall",
  "Show Coach?": "显示 Coach？",
  "Starting Quick Thought…": "正在开始快速想法…",
  "Stop Sensitive Meeting": "停止敏感会议",
  "Stopping...": "正在停止…",
  "Close Window": "关闭窗口",
  "Undo": "撤销",
  "Redo": "重做",
  "Cut": "剪切",
  "Copy": "复制",
  "Paste": "粘贴",
  "Select All": "全选",
  "Full Screen": "全屏",
  "Minimize": "最小化",
  "Maximize": "最大化"
})json";

std::atomic<UiLocale> current{UiLocale::En};

struct LazyCatalog {
  std::string_view name;
  std::string_view json;
  std::once_flag once;
  Catalog entries;

  // call_once makes concurrent first callers wait for the one parse; later
  // lookups take no lock.
  const Catalog& get() {
    std::call_once(once, [this] { entries = parse_catalog(name, json); });
    return entries;
  }
};

// Never destroyed: a thread still at work while the program exits may look a text up.
util::NeverDestroyed<LazyCatalog> pt_br{"pt-BR", pt_br_json};
util::NeverDestroyed<LazyCatalog> zh_cn{"zh-CN", zh_cn_json};

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

UiLocale locale_of_tag(std::string_view tag) {
  if (tag.size() < 2) return UiLocale::En;
  const std::string_view prefix = tag.substr(0, 2);
  if (iequals_ascii(prefix, "zh")) return UiLocale::ZhCn;
  if (iequals_ascii(prefix, "pt")) return UiLocale::PtBr;
  return UiLocale::En;
}

}  // namespace

UiLocale resolve_locale(std::string_view configured) {
  std::string candidate(configured);
  const char* env = std::getenv("ORVANE_LANG");
  if (env != nullptr && *env != '\0' && text::valid_utf8(env)) candidate = env;
  if (candidate.empty()) return UiLocale::En;
  if (iequals_ascii(candidate, "auto")) {
    auto preferred = platform::preferred_language();
    if (!preferred) return UiLocale::En;
    candidate = std::move(*preferred);
  }
  return locale_of_tag(candidate);
}

void set_locale(UiLocale locale) { current.store(locale, std::memory_order_relaxed); }

UiLocale current_locale() { return current.load(std::memory_order_relaxed); }

std::string_view tr(std::string_view english) {
  const UiLocale locale = current_locale();
  if (locale == UiLocale::En) return english;
  const Catalog& catalog = (locale == UiLocale::PtBr ? pt_br : zh_cn)->get();
  const auto it = catalog.find(english);
  return it != catalog.end() ? std::string_view(it->second) : english;
}

Catalog parse_catalog(std::string_view locale_name, std::string_view json_text) {
  try {
    const nlohmann::json doc = nlohmann::json::parse(json_text);
    if (!doc.is_object()) throw std::runtime_error("the catalog is not a JSON object");
    Catalog catalog;
    for (const auto& [key, value] : doc.items()) catalog.emplace(key, value.get<std::string>());
    return catalog;
  } catch (const std::exception& e) {
    spdlog::warn("failed to parse i18n catalog; falling back to English (locale: {}, error: {})", locale_name,
                 e.what());
    return {};
  }
}

}  // namespace orvane::base::i18n
