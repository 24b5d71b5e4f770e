/* The delay-load tables in a section of their own, kept whole and in the order dlltool made
   them (its members sort as _h, _s00001 ..., _t), as the default script does for .idata. */
SECTIONS
{
  .didat BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.didat$2))
    KEEP (SORT(*)(.didat$3))
    KEEP (SORT(*)(.didat$4))
    KEEP (SORT(*)(.didat$5))
    KEEP (SORT(*)(.didat$6))
    KEEP (SORT(*)(.didat$7))
  }
}
INSERT AFTER .idata;
