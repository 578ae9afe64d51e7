#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Tags a file with every field in its format's standard form, or reads a file's
# tags back, both through mutagen: the independent side of the tag round trip.
#   tag_roundtrip.py write KIND PATH FIELDS.json [TYPE|MIME|DESCRIPTION|FILE ...]
#     (KIND: vorbis id3v24 id3v23 asf mp4; the pictures in that order, not for mp4)
#   tag_roundtrip.py read PATH   -> JSON {"fields": {FIELD: [values]}, "other": [values],
#                                         "pictures": [[type, mime, description, bytes], ...]}
# FIELD names are Vorbis comment names. "fields" holds what stands under a
# field's standard name of the file's format (the MusicBrainz tagger's table,
# or a free-form name of the field's own where the table has none); "other"
# every other value the file holds, to tell a field in another form from one lost.
import base64
import json
import struct
import sys

import mutagen
from mutagen import id3
from mutagen.asf import ASF, ASFByteArrayAttribute
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4, MP4FreeForm

ID3_FRAMES = {
    'TITLE': 'TIT2', 'ARTIST': 'TPE1', 'ALBUM': 'TALB', 'GENRE': 'TCON', 'ALBUMARTIST': 'TPE2',
    'COMPOSER': 'TCOM', 'LYRICIST': 'TEXT', 'CONDUCTOR': 'TPE3', 'REMIXER': 'TPE4', 'LABEL': 'TPUB',
    'ISRC': 'TSRC', 'BPM': 'TBPM', 'COMPILATION': 'TCMP', 'ARTISTSORT': 'TSOP', 'ALBUMARTISTSORT': 'TSO2',
    'ALBUMSORT': 'TSOA', 'TITLESORT': 'TSOT', 'COMPOSERSORT': 'TSOC', 'GROUPING': 'TIT1', 'SUBTITLE': 'TIT3',
    'DISCSUBTITLE': 'TSST', 'MEDIA': 'TMED', 'COPYRIGHT': 'TCOP', 'ENCODEDBY': 'TENC', 'KEY': 'TKEY',
    'MOOD': 'TMOO', 'LANGUAGE': 'TLAN', 'DATE': 'TDRC', 'ORIGINALDATE': 'TDOR',
}
ID3_TXXX = {
    'ARTISTS': 'Artists', 'ORIGINALYEAR': 'originalyear', 'BARCODE': 'BARCODE',
    'CATALOGNUMBER': 'CATALOGNUMBER', 'SCRIPT': 'SCRIPT', 'ASIN': 'ASIN',
    'RELEASECOUNTRY': 'MusicBrainz Album Release Country', 'RELEASETYPE': 'MusicBrainz Album Type',
    'RELEASESTATUS': 'MusicBrainz Album Status', 'MUSICBRAINZ_RELEASETRACKID': 'MusicBrainz Release Track Id',
    'MUSICBRAINZ_ALBUMID': 'MusicBrainz Album Id', 'MUSICBRAINZ_ARTISTID': 'MusicBrainz Artist Id',
    'MUSICBRAINZ_ALBUMARTISTID': 'MusicBrainz Album Artist Id',
    'MUSICBRAINZ_RELEASEGROUPID': 'MusicBrainz Release Group Id', 'MUSICBRAINZ_WORKID': 'MusicBrainz Work Id',
    'MUSICBRAINZ_DISCID': 'MusicBrainz Disc Id', 'ACOUSTID_ID': 'Acoustid Id',
}
ASF_NAMES = {
    'TITLE': 'Title', 'ARTIST': 'Author', 'ALBUM': 'WM/AlbumTitle', 'DATE': 'WM/Year', 'GENRE': 'WM/Genre',
    'COMMENT': 'Description', 'TRACKNUMBER': 'WM/TrackNumber', 'DISCNUMBER': 'WM/PartOfSet',
    'ALBUMARTIST': 'WM/AlbumArtist', 'ARTISTS': 'WM/ARTISTS', 'ORIGINALDATE': 'WM/OriginalReleaseTime',
    'ORIGINALYEAR': 'WM/OriginalReleaseYear', 'COMPOSER': 'WM/Composer', 'LYRICIST': 'WM/Writer',
    'CONDUCTOR': 'WM/Conductor', 'REMIXER': 'WM/ModifiedBy', 'LYRICS': 'WM/Lyrics', 'ISRC': 'WM/ISRC',
    'BARCODE': 'WM/Barcode', 'CATALOGNUMBER': 'WM/CatalogNo', 'LABEL': 'WM/Publisher',
    'COMPILATION': 'WM/IsCompilation', 'BPM': 'WM/BeatsPerMinute', 'ARTISTSORT': 'WM/ArtistSortOrder',
    'ALBUMARTISTSORT': 'WM/AlbumArtistSortOrder', 'ALBUMSORT': 'WM/AlbumSortOrder',
    'TITLESORT': 'WM/TitleSortOrder', 'COMPOSERSORT': 'WM/ComposerSortOrder',
    'GROUPING': 'WM/ContentGroupDescription', 'SUBTITLE': 'WM/SubTitle', 'DISCSUBTITLE': 'WM/SetSubTitle',
    'MEDIA': 'WM/Media', 'COPYRIGHT': 'Copyright', 'ENCODEDBY': 'WM/EncodedBy', 'KEY': 'WM/InitialKey',
    'MOOD': 'WM/Mood', 'LANGUAGE': 'WM/Language', 'SCRIPT': 'WM/Script', 'WEBSITE': 'WM/AuthorURL',
    'ASIN': 'ASIN', 'RELEASECOUNTRY': 'MusicBrainz/Album Release Country',
    'RELEASETYPE': 'MusicBrainz/Album Type', 'RELEASESTATUS': 'MusicBrainz/Album Status',
    'MUSICBRAINZ_TRACKID': 'MusicBrainz/Track Id', 'MUSICBRAINZ_RELEASETRACKID': 'MusicBrainz/Release Track Id',
    'MUSICBRAINZ_ALBUMID': 'MusicBrainz/Album Id', 'MUSICBRAINZ_ARTISTID': 'MusicBrainz/Artist Id',
    'MUSICBRAINZ_ALBUMARTISTID': 'MusicBrainz/Album Artist Id',
    'MUSICBRAINZ_RELEASEGROUPID': 'MusicBrainz/Release Group Id', 'MUSICBRAINZ_WORKID': 'MusicBrainz/Work Id',
    'MUSICBRAINZ_DISCID': 'MusicBrainz/Disc Id', 'ACOUSTID_ID': 'Acoustid/Id',
}
MP4_ATOMS = {
    'TITLE': '\xa9nam', 'ARTIST': '\xa9ART', 'ALBUM': '\xa9alb', 'DATE': '\xa9day', 'GENRE': '\xa9gen',
    'COMMENT': '\xa9cmt', 'ALBUMARTIST': 'aART', 'COMPOSER': '\xa9wrt', 'GROUPING': '\xa9grp',
    'LYRICS': '\xa9lyr', 'ARTISTSORT': 'soar', 'ALBUMSORT': 'soal', 'TITLESORT': 'sonm',
    'ALBUMARTISTSORT': 'soaa', 'COMPOSERSORT': 'soco', 'COPYRIGHT': 'cprt', 'ENCODEDBY': '\xa9too',
}
MP4_FREEFORM = dict(ID3_TXXX, KEY='initialkey', MUSICBRAINZ_TRACKID='MusicBrainz Track Id')
for field in ('ORIGINALDATE', 'LYRICIST', 'CONDUCTOR', 'REMIXER', 'ISRC', 'LABEL', 'SUBTITLE', 'DISCSUBTITLE',
              'MEDIA', 'MOOD', 'LANGUAGE', 'ARTISTS', 'ORIGINALYEAR', 'BARCODE', 'CATALOGNUMBER', 'SCRIPT', 'ASIN'):
    MP4_FREEFORM[field] = field
MP4_FREEFORM['ARTISTS'] = 'ARTISTS'


def own_name(field):
    return field  # a field without a standard name travels under its own


def txxx_of(field):
    return ID3_TXXX.get(field, field)


def flac_picture(kind, mime, desc, data):
    p = Picture()
    p.type, p.mime, p.desc, p.data = kind, mime, desc, data
    return p


def asf_picture(kind, mime, desc, data):
    text = lambda t: t.encode('utf-16-le') + b'\0\0'
    return ASFByteArrayAttribute(struct.pack('<BI', kind, len(data)) + text(mime) + text(desc) + data)


def parse_asf_picture(value):
    kind, length = struct.unpack('<BI', value[:5])
    pos, texts = 5, []
    for _ in range(2):
        end = pos
        while value[end:end + 2] != b'\0\0':
            end += 2
        texts.append(value[pos:end].decode('utf-16-le'))
        pos = end + 2
    return [kind, texts[0], texts[1], length]


def write(kind, path, fields, pictures):
    if kind == 'vorbis':
        f = mutagen.File(path)
        f.delete()
        for name, values in fields.items():
            f[name] = values
        for p in pictures:
            if isinstance(f, FLAC):
                f.add_picture(flac_picture(*p))
            else:
                f.setdefault('METADATA_BLOCK_PICTURE', []).append(
                    base64.b64encode(flac_picture(*p).write()).decode())
        f.save()
    elif kind in ('id3v24', 'id3v23'):
        f = mutagen.File(path)
        if f.tags is None:
            f.add_tags()
        t = f.tags
        t.clear()
        for name, values in fields.items():
            if name in ID3_FRAMES:
                t.add(getattr(id3, ID3_FRAMES[name])(encoding=3, text=values))
            elif name == 'COMMENT':
                t.add(id3.COMM(encoding=3, lang='eng', desc='', text=values))
            elif name == 'LYRICS':
                t.add(id3.USLT(encoding=3, lang='eng', desc='', text=values[0]))
            elif name == 'WEBSITE':
                t.add(id3.WOAR(url=values[0]))
            elif name == 'MUSICBRAINZ_TRACKID':
                t.add(id3.UFID(owner='http://musicbrainz.org', data=values[0].encode()))
            elif name == 'PERFORMER':
                people = []
                for v in values:
                    person, _, part = v.rpartition(' (')
                    people.append([part[:-1], person])
                t.add(id3.TMCL(encoding=3, people=people))
            elif name == 'TRACKNUMBER':
                t.add(id3.TRCK(encoding=3, text=values[0] + '/' + fields['TRACKTOTAL'][0]))
            elif name == 'DISCNUMBER':
                t.add(id3.TPOS(encoding=3, text=values[0] + '/' + fields['DISCTOTAL'][0]))
            elif name in ('TRACKTOTAL', 'DISCTOTAL'):
                pass
            else:
                t.add(id3.TXXX(encoding=3, desc=txxx_of(name), text=values))
        for kind_, mime, desc, data in pictures:
            t.add(id3.APIC(encoding=3, mime=mime, type=kind_, desc=desc, data=data))
        # Players' notes beside the comment, which must not take its place.
        t.add(id3.COMM(encoding=0, lang='eng', desc='iTunNORM', text=' 00000000 00000000'))
        if kind == 'id3v23':
            f.save(v2_version=3, v23_sep='/')
        else:
            f.save(v2_version=4)
    elif kind == 'asf':
        f = ASF(path)
        f.tags.clear()
        for name, values in fields.items():
            if name in ('TRACKTOTAL', 'DISCTOTAL'):
                continue
            if name == 'DISCNUMBER':
                values = [values[0] + '/' + fields['DISCTOTAL'][0]]
            f.tags[ASF_NAMES.get(name, own_name(name))] = values
        if pictures:
            f.tags['WM/Picture'] = [asf_picture(*p) for p in pictures]
        f.save()
    elif kind == 'mp4':
        f = MP4(path)
        f.delete()
        f = MP4(path)
        if f.tags is None:
            f.add_tags()
        for name, values in fields.items():
            if name == 'TRACKNUMBER':
                f.tags['trkn'] = [(int(values[0]), int(fields['TRACKTOTAL'][0]))]
            elif name == 'DISCNUMBER':
                f.tags['disk'] = [(int(values[0]), int(fields['DISCTOTAL'][0]))]
            elif name in ('TRACKTOTAL', 'DISCTOTAL'):
                pass
            elif name == 'BPM':
                f.tags['tmpo'] = [int(values[0])]
            elif name == 'COMPILATION':
                f.tags['cpil'] = values[0] == '1'
            elif name in MP4_ATOMS:
                f.tags[MP4_ATOMS[name]] = values
            else:
                f.tags['----:com.apple.iTunes:' + MP4_FREEFORM.get(name, own_name(name))] = [
                    MP4FreeForm(v.encode()) for v in values]
        f.tags['----:com.apple.iTunes:iTunNORM'] = [MP4FreeForm(b' 00000000 00000000')]
        f.save()


def text_values(values):
    out = []
    for v in values:
        if isinstance(v, bytes):
            v = v.decode('utf-8', 'replace')
        out.append(str(v))
    return out


def read_id3(tags, fields, other):
    for name, frame in ID3_FRAMES.items():
        if frame in tags:
            fields[name] = text_values(tags[frame].text)
    for frame in tags.values():
        fid = frame.FrameID
        if fid == 'TRCK' or fid == 'TPOS':
            number, _, total = str(frame.text[0]).partition('/')
            base = 'TRACK' if fid == 'TRCK' else 'DISC'
            fields[base + 'NUMBER' if fid == 'TRCK' else 'DISCNUMBER'] = [number]
            if total:
                fields[base + 'TOTAL'] = [total]
        elif fid == 'TXXX':
            names = [n for n, d in ID3_TXXX.items() if d == frame.desc]
            if names:
                fields[names[0]] = text_values(frame.text)
            elif frame.desc.upper() == frame.desc and frame.desc not in ID3_FRAMES:
                fields[frame.desc] = text_values(frame.text)
            else:
                other.extend(text_values(frame.text))
        elif fid == 'COMM':
            if frame.desc == '':
                fields['COMMENT'] = text_values(frame.text)
            else:
                other.extend(text_values(frame.text))
        elif fid == 'USLT':
            fields['LYRICS'] = [frame.text]
        elif fid == 'WOAR':
            fields['WEBSITE'] = [frame.url]
        elif fid == 'UFID' and frame.owner == 'http://musicbrainz.org':
            fields['MUSICBRAINZ_TRACKID'] = [frame.data.decode()]
        elif fid in ('TMCL', 'IPLS', 'TIPL'):
            fields['PERFORMER'] = [f'{name} ({role})' for role, name in frame.people]
        elif fid not in ID3_FRAMES.values() and hasattr(frame, 'text'):
            other.extend(text_values(frame.text))


def read(path):
    f = mutagen.File(path)
    fields, other = {}, []
    tags = f.tags if f is not None else None
    if tags is None:
        pass
    elif isinstance(tags, id3.ID3):
        read_id3(tags, fields, other)
    elif isinstance(f, ASF):
        names = {v: k for k, v in ASF_NAMES.items()}
        for key, values in tags.items():
            vals = text_values([v.value for v in values])
            if key == 'WM/PartOfSet':
                number, _, total = vals[0].partition('/')
                fields['DISCNUMBER'] = [number]
                if total:
                    fields['DISCTOTAL'] = [total]
            elif key in names:
                fields[names[key]] = vals
            elif key.upper() == key and not key.startswith('WM/'):
                fields[key] = vals
            else:
                other.extend(vals)
    elif isinstance(f, MP4):
        atoms = {v: k for k, v in MP4_ATOMS.items()}
        free = {v: k for k, v in MP4_FREEFORM.items()}
        for key, values in tags.items():
            if key in ('trkn', 'disk'):
                base = 'TRACK' if key == 'trkn' else 'DISC'
                fields[base + 'NUMBER'] = [str(values[0][0])]
                if values[0][1]:
                    fields[base + 'TOTAL'] = [str(values[0][1])]
            elif key == 'tmpo':
                fields['BPM'] = [str(values[0])]
            elif key == 'cpil':
                fields['COMPILATION'] = ['1' if values else '0']
            elif key in atoms:
                fields[atoms[key]] = text_values(values)
            elif key.startswith('----:com.apple.iTunes:'):
                name = key[len('----:com.apple.iTunes:'):]
                if name in free:
                    fields[free[name]] = text_values(values)
                elif name.upper() == name:
                    fields[name] = text_values(values)
                else:
                    other.extend(text_values(values))
            elif key != 'covr':
                other.extend(text_values(values))
    else:
        for key, values in tags.items():
            name = key.upper()
            if name == 'METADATA_BLOCK_PICTURE':
                continue
            fields.setdefault(name, []).extend(values)
    pictures = []
    if isinstance(f, FLAC):
        pictures = [[p.type, p.mime, p.desc, len(p.data)] for p in f.pictures]
    elif isinstance(tags, id3.ID3):
        pictures = [[p.type, p.mime, p.desc, len(p.data)] for p in tags.getall('APIC')]
    elif isinstance(f, ASF):
        pictures = [parse_asf_picture(v.value) for v in tags.get('WM/Picture', [])]
    elif tags is not None and not isinstance(f, MP4):
        for v in tags.get('METADATA_BLOCK_PICTURE', []):
            p = Picture(base64.b64decode(v))
            pictures.append([p.type, p.mime, p.desc, len(p.data)])
    print(json.dumps({'fields': fields, 'other': other, 'pictures': pictures}, ensure_ascii=False))


if __name__ == '__main__':
    if sys.argv[1] == 'write':
        pictures = []
        for spec in sys.argv[5:]:
            kind_, mime, desc, name = spec.split('|', 3)
            pictures.append((int(kind_), mime, desc, open(name, 'rb').read()))
        write(sys.argv[2], sys.argv[3], json.load(open(sys.argv[4], encoding='utf-8')), pictures)
    else:
        read(sys.argv[2])
