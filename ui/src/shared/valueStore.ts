// A value screens read through useSyncExternalStore: the small store every
// page-wide service keeps its state in. The first value is made on first use.
import { useSyncExternalStore } from 'react';

export class ValueStore<T> {
  private value: T | undefined;
  private made = false;
  private listeners = new Set<() => void>();

  constructor(private initial: () => T) {}

  get = (): T => {
    if (!this.made) {
      this.value = this.initial();
      this.made = true;
    }
    return this.value as T;
  };

  set(next: T) {
    if (this.made && Object.is(next, this.value)) return;
    this.value = next;
    this.made = true;
    for (const l of [...this.listeners]) l();
  }

  patch(part: Partial<T>) {
    this.set({ ...this.get(), ...part });
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };
}

export function useValue<T>(store: ValueStore<T>): T {
  return useSyncExternalStore(store.subscribe, store.get);
}
