// Types of the sample bookings, for the page's tests that read them.
export type SampleEvent = {
  kind: string;
  id: string;
  status: string;
  summary: string;
  description: string;
  location: string;
  start: { dateTime: string; timeZone: string };
  end: { dateTime: string; timeZone: string };
};

export function booking(options: {
  services: string;
  instructions?: string;
  phone?: string;
  sqFt?: string;
  type?: string | null;
  billing?: string | null;
  company?: string;
  client?: string | null;
  notes?: Record<string, string> | null;
}): string;
export function sampleWeek(today?: Date): SampleEvent[];
export function localRunBookings(today?: Date): SampleEvent[];
export function weekOf(today?: Date): string;
export function namingDay(day: string): SampleEvent[];
export function shootFilesDay(day: string): SampleEvent[];
export function manyShoots(count: number, today?: Date): SampleEvent[];
export function bookingHistory(options?: { today?: Date; months?: number; seed?: number }): {
  events: SampleEvent[];
  facts: Array<Record<string, unknown> & { id: string; date: string; kind: string }>;
  start: string;
  end: string;
  emptyMonth: string;
};
