/* Fills an NTFS volume image made by mkntfs without mounting it, through libntfs-3g, with what
 * ntfscp cannot make: directories, hard links, sparse and fragmented files, file attributes.
 * It also tells where a file's structures lie in the image, so that tests can damage them.
 *
 * usage: ntfs_fill IMAGE < COMMANDS
 * One command a line, fields separated by tabs:
 *   dir PATH                    a directory
 *   file PATH HOST              a file with the bytes of the host file
 *   empty PATH                  a file without data
 *   link EXISTING NEWPATH       a hard link
 *   sparse PATH SIZE HOST AT    a file of SIZE bytes, holes except the host file's bytes at AT
 *   fragment PATH HOST          a file with the host file's bytes in runs of one cluster each,
 *                               in reverse order on the volume with a free cluster between
 *                               neighbours: its run list needs several file records
 *   attrib PATH FLAGS           file attribute bits (hexadecimal) added to the file
 *   where PATH                  prints "record OFFSET": the image offset of the file record
 *   index PATH                  prints "index OFFSET": the image offset of the first block of
 *                               the directory's index allocation
 *   data PATH                   prints "data OFFSET SIZE": the image offset of the first
 *                               cluster of the file's data (-1 when it is resident) and the
 *                               data's size
 */
/* The library's headers need the standard ones first and types.h before the rest. */
/* clang-format off */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/lcnalloc.h>
#include <ntfs-3g/runlist.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
/* clang-format on */

static ntfs_volume* volume;

static void fail(const char* what, const char* path) {
  fprintf(stderr, "ntfs_fill: %s %s: %s\n", what, path ? path : "", strerror(errno));
  if (volume) ntfs_umount(volume, FALSE);
  exit(1);
}

static unsigned char* slurp(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (!file) fail("open", path);
  fseek(file, 0, SEEK_END);
  long length = ftell(file);
  fseek(file, 0, SEEK_SET);
  unsigned char* bytes = malloc(length > 0 ? (size_t)length : 1);
  if (!bytes || fread(bytes, 1, (size_t)length, file) != (size_t)length) fail("read", path);
  fclose(file);
  *size = (size_t)length;
  return bytes;
}

static ntfs_inode* open_path(const char* path) {
  ntfs_inode* inode = ntfs_pathname_to_inode(volume, NULL, path);
  if (!inode) fail("find", path);
  return inode;
}

/* The directory that holds PATH, opened, and the UTF-16 name of PATH in it (to be freed). */
static ntfs_inode* parent_of(const char* path, ntfschar** name, int* length) {
  char parent[1024];
  snprintf(parent, sizeof parent, "%s", path);
  char* slash = strrchr(parent, '/');
  const char* leaf = slash ? path + (slash - parent) + 1 : path;
  if (slash) *slash = 0;
  ntfs_inode* directory = open_path(slash && parent[0] ? parent : "/");
  *name = NULL;
  *length = ntfs_mbstoucs(leaf, name);
  if (*length < 0) fail("name", path);
  return directory;
}

/* Creates PATH (the parent must exist) as a file or directory. */
static ntfs_inode* create(const char* path, mode_t type) {
  ntfschar* name;
  int length;
  ntfs_inode* directory = parent_of(path, &name, &length);
  ntfs_inode* inode = ntfs_create(directory, const_cpu_to_le32(0), name, (u8)length, type);
  if (!inode) fail("create", path);
  free(name);
  ntfs_inode_close(directory);
  return inode;
}

static ntfs_attr* data_of(ntfs_inode* inode, const char* path) {
  ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0);
  if (!data) fail("data", path);
  return data;
}

static void write_at(ntfs_attr* data, s64 at, const unsigned char* bytes, size_t size,
                     const char* path) {
  if (size && ntfs_attr_pwrite(data, at, (s64)size, bytes) != (s64)size) fail("write", path);
}

/* Writes the host file's bytes at `at` of the file's data (after setting the data's size when
 * `size` is not negative) and closes the file. */
static void write_host(ntfs_inode* inode, const char* path, const char* host, s64 size, s64 at) {
  size_t count;
  unsigned char* bytes = slurp(host, &count);
  ntfs_attr* data = data_of(inode, path);
  if (size >= 0 && ntfs_attr_truncate(data, size)) fail("truncate", path);
  write_at(data, at, bytes, count, path);
  ntfs_attr_close(data);
  ntfs_inode_close(inode);
  free(bytes);
}

static void put(const char* path, const char* host) {
  write_host(create(path, S_IFREG), path, host, -1, 0);
}

static void link_to(const char* existing, const char* path) {
  ntfs_inode* inode = open_path(existing);
  ntfschar* name;
  int length;
  ntfs_inode* directory = parent_of(path, &name, &length);
  if (ntfs_link(inode, directory, name, (u8)length)) fail("link", path);
  free(name);
  ntfs_inode_close(directory);
  ntfs_inode_close(inode);
}

/* The file is written whole first, so that its data attribute is non-resident; then its run
 * list is replaced by one of single clusters taken from a fresh allocation of twice as many,
 * every other one, last first, and the data is written again through the new runs. The first
 * clusters stay allocated and unused. */
static void fragment(const char* path, const char* host) {
  size_t size;
  unsigned char* bytes = slurp(host, &size);
  put(path, host);
  ntfs_inode* inode = open_path(path);
  ntfs_attr* data = data_of(inode, path);
  s64 clusters = ((s64)size + volume->cluster_size - 1) >> volume->cluster_size_bits;
  if (ntfs_attr_map_whole_runlist(data)) fail("map", path);
  runlist* pool = ntfs_cluster_alloc(volume, 0, 2 * clusters, -1, DATA_ZONE);
  if (!pool) fail("allocate", path);
  runlist* runs = calloc((size_t)clusters + 1, sizeof *runs);
  s64 taken = 0, vcn = clusters;
  for (runlist* run = pool; run->length > 0 && taken < clusters; ++run) {
    for (s64 i = 0; i < run->length && taken < clusters; i += 2, ++taken) {
      --vcn;
      runs[vcn].vcn = vcn;
      runs[vcn].lcn = run->lcn + i;
      runs[vcn].length = 1;
    }
  }
  if (taken != clusters) fail("allocate", path);
  runs[clusters].vcn = clusters;
  runs[clusters].lcn = LCN_ENOENT;
  runs[clusters].length = 0;
  free(data->rl);
  data->rl = runs;
  NAttrSetRunlistDirty(data);
  if (ntfs_attr_update_mapping_pairs(data, 0)) fail("mapping pairs", path);
  write_at(data, 0, bytes, size, path);
  ntfs_attr_close(data);
  ntfs_inode_close(inode);
  free(pool);
  free(bytes);
}

static void attrib(const char* path, const char* flags) {
  ntfs_inode* inode = open_path(path);
  inode->flags |= cpu_to_le32((u32)strtoul(flags, NULL, 16));
  NInoSetDirty(inode);
  NInoFileNameSetDirty(inode);
  ntfs_inode_close(inode);
}

/* The image offset of byte `offset` of an attribute's data. */
static long long image_offset(ntfs_attr* attribute, s64 offset) {
  LCN lcn = ntfs_attr_vcn_to_lcn(attribute, offset >> volume->cluster_size_bits);
  if (lcn < 0) fail("map", "");
  return ((long long)lcn << volume->cluster_size_bits) + (offset & (volume->cluster_size - 1));
}

static void where(const char* path) {
  ntfs_inode* inode = open_path(path);
  printf("record %lld\n",
         image_offset(volume->mft_na, (s64)inode->mft_no * volume->mft_record_size));
  ntfs_inode_close(inode);
}

static void index_of(const char* path) {
  ntfs_inode* inode = open_path(path);
  ntfs_attr* allocation = ntfs_attr_open(inode, AT_INDEX_ALLOCATION, NTFS_INDEX_I30, 4);
  if (!allocation) fail("index", path);
  printf("index %lld\n", image_offset(allocation, 0));
  ntfs_attr_close(allocation);
  ntfs_inode_close(inode);
}

static void data_where(const char* path) {
  ntfs_inode* inode = open_path(path);
  ntfs_attr* data = data_of(inode, path);
  /* Resident data lies in the file record: -1. */
  long long at = NAttrNonResident(data) ? image_offset(data, 0) : -1;
  printf("data %lld %lld\n", at, (long long)data->data_size);
  ntfs_attr_close(data);
  ntfs_inode_close(inode);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: ntfs_fill IMAGE < COMMANDS\n");
    return 2;
  }
  volume = ntfs_mount(argv[1], NTFS_MNT_NONE);
  if (!volume) fail("mount", argv[1]);
  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = 0;
    char* field[8] = {0};
    int count = 0;
    for (char* token = strtok(line, "\t"); token && count < 8; token = strtok(NULL, "\t")) {
      field[count++] = token;
    }
    if (count == 0) continue;
    const char* command = field[0];
    if (!strcmp(command, "dir") && count == 2) {
      ntfs_inode_close(create(field[1], S_IFDIR));
    } else if (!strcmp(command, "file") && count == 3) {
      put(field[1], field[2]);
    } else if (!strcmp(command, "empty") && count == 2) {
      ntfs_inode_close(create(field[1], S_IFREG));
    } else if (!strcmp(command, "link") && count == 3) {
      link_to(field[1], field[2]);
    } else if (!strcmp(command, "sparse") && count == 5) {
      write_host(create(field[1], S_IFREG), field[1], field[3], strtoll(field[2], NULL, 0),
                 strtoll(field[4], NULL, 0));
    } else if (!strcmp(command, "fragment") && count == 3) {
      fragment(field[1], field[2]);
    } else if (!strcmp(command, "attrib") && count == 3) {
      attrib(field[1], field[2]);
    } else if (!strcmp(command, "where") && count == 2) {
      where(field[1]);
    } else if (!strcmp(command, "data") && count == 2) {
      data_where(field[1]);
    } else if (!strcmp(command, "index") && count == 2) {
      index_of(field[1]);
    } else {
      errno = EINVAL;
      fail("command", command);
    }
  }
  if (ntfs_umount(volume, FALSE)) {
    volume = NULL;
    fail("unmount", argv[1]);
  }
  return 0;
}
