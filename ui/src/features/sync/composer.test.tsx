// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import type { MentionItem } from '../../services/chat/composer';
import { testRoot } from '../../shared/testRoot';
import { Composer, type ComposerProps } from './Composer';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const t = testRoot();

// A composer whose text lives here, as the store would keep it.
function mount(over: Partial<ComposerProps> = {}) {
  const state = { text: '', sent: 0, picked: [] as MentionItem[] };
  const draw = () =>
    act(() =>
      t.root.render(
        <Composer
          kind="main"
          text={state.text}
          onText={(t) => {
            state.text = t;
            draw();
          }}
          placeholder="Message #general"
          offline={false}
          isMobile={false}
          sending={false}
          attachments={[]}
          error={null}
          onSend={() => state.sent++}
          onFiles={() => {}}
          onRemoveAttachment={() => {}}
          dismissedLink={null}
          onDismissPreview={() => {}}
          onFocusChange={() => {}}
          mention={{
            people: [
              { email: 'me@x.com', firstName: 'Sam', lastName: 'Rivers' },
              { email: 'ann@x.com', firstName: 'Ann', lastName: 'Ortiz' },
              { email: 'anna@x.com', firstName: 'Anna', lastName: 'Kowalski' },
            ],
            names: ['Ann Ortiz', 'Anna Kowalski'],
            userEmail: 'me@x.com',
            inChannel: true,
            onPick: (item) => state.picked.push(item),
          }}
          {...over}
        />,
      ),
    );
  draw();
  return state;
}

const area = () => t.host.querySelector('textarea')!;
function type(text: string) {
  const el = area();
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(el, text);
    el.setSelectionRange(text.length, text.length);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const key = (k: string, extra: KeyboardEventInit = {}) =>
  act(() => {
    area().dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));
  });
const items = () => [...t.host.querySelectorAll('.sy-mentions li')].map((li) => li.querySelector('.sy-mention-label')!.textContent);

describe('the composer', () => {
  it('opens the mention list after "@", filters it, moves round it and picks with Enter', () => {
    const state = mount();
    type('hi @');
    expect(items()).toEqual(['@channel', '@Ann Ortiz', '@Anna Kowalski']);
    type('hi @ann');
    expect(items()).toEqual(['@Ann Ortiz', '@Anna Kowalski']);
    key('ArrowUp');
    expect(t.host.querySelector('.sy-mentions li.active')?.textContent).toBe('@Anna Kowalski');
    key('Enter');
    expect(state.text).toBe('hi @Anna Kowalski ');
    expect(state.picked.map((p) => p.email)).toEqual(['anna@x.com']);
    expect(state.sent).toBe(0);
    expect(t.host.querySelector('.sy-mentions')).toBeNull();
    type('hi @ ');
    expect(t.host.querySelector('.sy-mentions')).toBeNull();
  });

  it('wraps the selection in bold and keeps it selected; Enter sends, Shift+Enter does not', () => {
    const state = mount();
    type('make this loud');
    act(() => area().setSelectionRange(10, 14));
    act(() => (t.host.querySelector('button[title="Bold"]') as HTMLButtonElement).click());
    expect(state.text).toBe('make this *loud*');
    expect([area().selectionStart, area().selectionEnd]).toEqual([11, 15]);
    key('Enter', { shiftKey: true });
    expect(state.sent).toBe(0);
    key('Enter');
    expect(state.sent).toBe(1);
  });

  it('draws the compact preview behind the text, markers kept, and is disabled offline', () => {
    mount();
    type('*hi* @Ann Ortiz <b>x</b>');
    const layer = t.host.querySelector('.sy-layer-inner')!;
    expect(layer.textContent).toBe('*hi* @Ann Ortiz <b>x</b>\u200b');
    expect(layer.querySelector('b')).toBeNull();
    expect(layer.querySelector('.sy-mention')?.textContent).toBe('@Ann Ortiz');
    mount({ offline: true, placeholder: "You're offline" });
    expect(area().disabled).toBe(true);
    expect((t.host.querySelector('.sy-send') as HTMLButtonElement).disabled).toBe(true);
    expect((t.host.querySelector('input[type=file]') as HTMLInputElement).disabled).toBe(true);
  });
});
