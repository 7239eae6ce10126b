// Generated from recall-chat.json by tests/recall-dts.mjs: the frames of the Recall chat stream.

export type RecallChatChunk =
  | { type: "text"; text: string }
  | { type: "thinking" }
  | { type: "stream_event"; event: Record<string, unknown> }
  | { type: "assistant"; message: Record<string, unknown> }
  | { type: "result"; result?: string; subtype?: string; error?: string };

export type RecallIgnoredType = "system" | "user" | "rate_limit_event" | "keep_alive";
