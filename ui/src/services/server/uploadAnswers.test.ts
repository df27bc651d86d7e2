// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setServices } from '../config';
import { FakeNative } from '../native/fake';
import { UploadAnswers } from './uploadAnswers';

const ev = (id: string, tags: string[]) => ({ id, tags }) as never;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('user_email_cache', 'me@x.com');
  setServices({ makerServer: 'http://127.0.0.1:7001' });
  new FakeNative({ read_token_file: () => '[]' });
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

it('asks only for Floor Plan and Matterport events, with the ids joined', async () => {
  const a = new UploadAnswers();
  await a.fetchFor([ev('x', ['Aerials'])]);
  expect(fetchMock).not.toHaveBeenCalled();
  fetchMock.mockResolvedValue(new Response(JSON.stringify({ 'e/1': { floorPlan: 'yes', matterport: null } })));
  await a.fetchFor([ev('e/1', ['Floor Plan']), ev('e2', ['Matterport']), ev('e3', [])]);
  expect(fetchMock.mock.calls[0][0]).toBe('http://127.0.0.1:7001/upload-status?user=me%40x.com&eventIds=e%2F1,e2');
  expect(a.current).toEqual({ 'e/1': { floorPlan: 'yes', matterport: null } });
  expect(JSON.parse(localStorage.getItem('cached_upload_statuses')!)).toEqual(a.current);
});

it('a fetch that a live update overtook is dropped; both answers null remove the entry', async () => {
  const a = new UploadAnswers();
  let answer!: (r: Response) => void;
  fetchMock.mockReturnValue(new Promise((r) => (answer = r)));
  const fetching = a.fetchFor([ev('e1', ['Floor Plan'])]);
  await vi.waitFor(() => expect(fetchMock).toHaveBeenCalled(), { timeout: 30_000 });
  a.applyLive({ type: 'upload_status_changed', eventId: 'e1', floorPlan: 'no' });
  answer(new Response(JSON.stringify({ e1: { floorPlan: 'yes', matterport: 'yes' } })));
  await fetching;
  expect(a.current).toEqual({ e1: { floorPlan: 'no', matterport: null } });
  a.applyLive({ type: 'upload_status_changed', eventId: 'e1', floorPlan: null, matterport: null });
  expect(a.current).toEqual({});
});

it('a failed fetch keeps the cached copy; saving without an address is refused', async () => {
  localStorage.setItem('cached_upload_statuses', JSON.stringify({ e1: { floorPlan: 'yes', matterport: 'no' } }));
  const a = new UploadAnswers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
  await a.fetchFor([ev('e1', ['Matterport'])]);
  expect(a.current).toEqual({ e1: { floorPlan: 'yes', matterport: 'no' } });
  localStorage.removeItem('user_email_cache');
  await expect(a.save('e1', { floorPlan: 'no', matterport: 'no' })).rejects.toBe('Not signed in');
});

it('an answer that changed nothing is not written again and keeps the entries, so no card draws again', async () => {
  const a = new UploadAnswers();
  const body = { e1: { floorPlan: 'yes', matterport: null }, e2: { floorPlan: null, matterport: 'no' } };
  fetchMock.mockImplementation(async () => new Response(JSON.stringify(body)));
  const events = [ev('e1', ['Floor Plan']), ev('e2', ['Matterport'])];
  await a.fetchFor(events);
  const first = a.current;
  const setItem = vi.spyOn(Storage.prototype, 'setItem');
  const heard = vi.fn();
  a.subscribe(heard);
  await a.fetchFor(events);
  expect(a.current).toBe(first);
  expect(setItem).not.toHaveBeenCalled();
  expect(heard).not.toHaveBeenCalled();
  body.e2.matterport = 'yes';
  await a.fetchFor(events);
  expect(a.current.e1).toBe(first.e1);
  expect(a.current.e2).toEqual({ floorPlan: null, matterport: 'yes' });
  expect(heard).toHaveBeenCalledOnce();
  setItem.mockRestore();
});
