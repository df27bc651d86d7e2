import { describe, expect, it } from 'vitest';
import { FakeNative } from './fake';
import { commands, opener } from './index';
import { urlRefusal } from './links';

describe('addresses the page hands to the system', () => {
  it.each([
    ['https://example.invalid/a?b=c', null],
    ['http://127.0.0.1:9/', null],
    ['HTTPS://EXAMPLE.INVALID/', null],
    ['mailto:office@example.invalid', null],
    ['tel:5550100142', null],
    ['aloft-aircontrol://', null],
    ['com.matterport.MatterScan://', null],
    ['com.zillow.CaptureApp://', null],
    ['showingtime://listing/42', null],
    ['file:///etc/passwd', 'Refused to open a file: address'],
    ['File:///etc/passwd', 'Refused to open a file: address'],
    ['javascript:alert(1)', 'Refused to open a javascript: address'],
    ['javascript://%0aalert(1)', 'Refused to open a javascript: address'],
    ['data:text/html,<b>x</b>', 'Refused to open a data: address'],
    ['/etc/passwd', 'Refused to open an address without a scheme: /etc/passwd'],
    ['example.com/page', 'Refused to open an address without a scheme: example.com/page'],
    ['', 'Refused to open an address without a scheme: '],
    [' https://example.invalid/', 'Refused to open an address without a scheme:  https://example.invalid/'],
    ['vbscript:msgbox', 'Refused to open vbscript: addresses other than vbscript://'],
    ['https:example.invalid', 'Refused to open https: addresses other than https://'],
  ])('%s', (url, refusal) => {
    expect(urlRefusal(url)).toBe(refusal);
  });

  it('refuses before the shell is asked, and passes the others on unchanged', async () => {
    const fake = new FakeNative({ open_app_url: () => null, 'plugin:opener|open_url': () => null });
    await expect(commands.openAppUrl('file:///etc/passwd', 'https://a/')).rejects.toThrow('Refused to open a file: address');
    await expect(opener.openUrl('javascript:alert(1)')).rejects.toThrow('Refused');
    expect(fake.calls).toEqual([]);
    await commands.openAppUrl('com.matterport.MatterScan://', 'https://matterport.example/');
    await opener.openUrl('tel:5550100142');
    expect(fake.callsOf('open_app_url')).toEqual([{ url: 'com.matterport.MatterScan://', fallbackUrl: 'https://matterport.example/' }]);
    expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: 'tel:5550100142' }]);
  });
});
