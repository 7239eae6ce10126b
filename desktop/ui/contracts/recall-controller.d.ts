// The controller of the Recall chat panel and the page globals that provide it.

export interface RecallChatController {
  register(): Promise<void>;
  reset(): Promise<void>;
  send(): Promise<void>;
  cancel(): Promise<void>;
  dispose(): Promise<void>;
  showWelcome(): void;
}

export interface RecallChatOptions {
  messages: HTMLElement;
  input: HTMLTextAreaElement;
  sendButton: HTMLButtonElement;
  jumpButton: HTMLButtonElement;
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (event: { payload: unknown }) => void) => Promise<() => void>;
  renderMarkdown: (element: HTMLElement, text: string) => void;
  report?: (...values: unknown[]) => void;
}

export type RecallChunkVerdict = 'valid' | 'invalid' | 'ignored' | 'unknown';

declare global {
  interface Window {
    OrvaneRecallContract: {
      readonly types: readonly ['text', 'thinking', 'stream_event', 'assistant', 'result'];
      validate(value: unknown): RecallChunkVerdict;
    };
    OrvaneRecallChat: {
      create(options: RecallChatOptions): RecallChatController;
      decodeChunk(frame: unknown): Record<string, unknown>;
    };
  }
}
